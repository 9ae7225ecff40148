#include "models/lag.h"

#include <cmath>

#include "models/blocks.h"
#include "models/phase.h"

namespace {

// Largest change of a parameter in one ascent pass: three decades of
// amplitude, or about half a turn of phase.
constexpr double kMaxLogStep = 3.0;
// The likelihood is far from quadratic in the phases at the start of a fit:
// passes before this one take a tenth of the scoring step.
constexpr int kLog10FullStepPass = 5;
// The linear form moves amplitudes in their own units, hence a wide clamp and
// a longer damped start.
constexpr double kMaxLinearStep = 3000.0;
constexpr int kLinearFullStepPass = 10;

// Parameters below nfq are log10 or linear amplitudes, the rest phases.
template <class Pair>
void pair_derivative(Pair& m, const alglib::real_1d_array& pars, int j) {
  if (j < m.nfq) {
    m._dCx(pars, j);
  } else {
    m._dPhi(pars, j - m.nfq);
  }
}

}  // namespace

// ---- lag10 ----------------------------------------------------------------

lag10::lag10(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL, alglib::real_1d_array psds)
    : n_lc1(lc1.n) {
  load_pair(*this, lc1, lc2);
  init(fqL, 2);
  psd1.setlength(nfq);
  psd2.setlength(nfq);
  icx.setlength(nfq);
  iphi.setlength(nfq);
  for (int k = 0; k < nfq; ++k) {
    psd1[k] = std::pow(10.0, psds[k]);
    psd2[k] = std::pow(10.0, psds[nfq + k]);
    icx[k] = k;
    iphi[k] = nfq + k;
  }
  set_pair_derivatives(*this, n_lc1, false, true);
}

lag10::~lag10() = default;

void lag10::_C(alglib::real_1d_array pars) { _C_into(pars, cov); }

void lag10::_C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const {
  double* a = pars.getcontent();
  for (int k = 0; k < nfq; ++k) a[k] = std::pow(10.0, a[k]);
  to_cross_spectrum(a, a + nfq, nfq);
  fill_auto_block(*this, out, 0, n_lc1, psd1.getcontent(), true);
  fill_auto_block(*this, out, n_lc1, n, psd2.getcontent(), true);
  fill_cross_block(*this, out, n_lc1, a, a + nfq, true);
}

void lag10::_dC(alglib::real_1d_array pars, int j) { pair_derivative(*this, pars, j); }

void lag10::_dCx(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, icx[k], pars); }

void lag10::_dPhi(alglib::real_1d_array pars, int k) {
  fill_derivative(*this, dcov, iphi[k], pars);
}

void lag10::step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  damped_step(npar, it, kLog10FullStepPass, kMaxLogStep, dpar, pars);
}

void lag10::print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  normalise_pars(pars);
  mod::print_pars(pars, perr);
}

void lag10::normalise_pars(alglib::real_1d_array& pars) {
  for (int k = 0; k < nfq; ++k) pars[nfq + k] = wrap_phase(pars[nfq + k]);
}

void lag10::what_pars(int& first, int& end) {
  first = nfq;
  end = npar;
}

// ---- lag ------------------------------------------------------------------

lag::lag(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL, alglib::real_1d_array psds)
    : n_lc1(lc1.n) {
  load_pair(*this, lc1, lc2);
  init(fqL, 2);
  psd1.setlength(nfq);
  psd2.setlength(nfq);
  icx.setlength(nfq);
  iphi.setlength(nfq);
  for (int k = 0; k < nfq; ++k) {
    psd1[k] = psds[k];
    psd2[k] = psds[nfq + k];
    icx[k] = k;
    iphi[k] = nfq + k;
  }
  set_pair_derivatives(*this, n_lc1, false, false);
}

lag::~lag() = default;

void lag::_C(alglib::real_1d_array pars) { _C_into(pars, cov); }

void lag::_C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const {
  double* a = pars.getcontent();
  to_cross_spectrum(a, a + nfq, nfq);
  fill_auto_block(*this, out, 0, n_lc1, psd1.getcontent(), false);
  fill_auto_block(*this, out, n_lc1, n, psd2.getcontent(), false);
  fill_cross_block(*this, out, n_lc1, a, a + nfq, false);
}

void lag::_dC(alglib::real_1d_array pars, int j) { pair_derivative(*this, pars, j); }

void lag::_dCx(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, icx[k], pars); }

void lag::_dPhi(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, iphi[k], pars); }

void lag::step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  damped_step(npar, it, kLinearFullStepPass, kMaxLinearStep, dpar, pars);
}

void lag::print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  normalise_pars(pars);
  mod::print_pars(pars, perr);
}

void lag::normalise_pars(alglib::real_1d_array& pars) {
  for (int k = 0; k < nfq; ++k) normalise_cross(pars[k], pars[nfq + k]);
}
