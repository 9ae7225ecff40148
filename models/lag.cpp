/*
 * Supplies the likelihood code of the base class with the covariance of two curves, and its
 * derivatives, while both power spectra stay fixed. Both constructors go through build_lag, which
 * stores the spectra as linear power, so no evaluation converts them again. _C and _C_into share
 * one body and differ only in the matrix written: the member cov or one the caller supplies. _dC
 * routes a parameter index to the amplitude or the phase derivative, and both write dcov.
 */
#include "models/lag.h"

#include <cmath>

#include "models/blocks.h"
#include "models/phase.h"
#include "models/step.h"

namespace {

// Both models: the pair's data and kernels, the fixed spectra (linear, or
// 10^ of the log10 values given) and the positions of the two groups.
template <class Pair>
void build_lag(Pair& m, const lcurve& lc1, const lcurve& lc2, const alglib::real_1d_array& fqL,
               const alglib::real_1d_array& psds, bool log10) {
  // Has to run first: nfq and the layout used below are read back from the model.
  build_pair(m, lc1, lc2, fqL, 2, log10);
  const int nfq = m.nfq;
  m.psd1.setlength(nfq);
  m.psd2.setlength(nfq);
  for (int k = 0; k < nfq; ++k) {
    // With log10 set, a given -2 is stored as 0.01. For nfq = 3, psds[4] is bin 1 of the second
    // curve.
    m.psd1[k] = log10 ? std::pow(10.0, psds[k]) : psds[k];
    m.psd2[k] = log10 ? std::pow(10.0, psds[nfq + k]) : psds[nfq + k];
  }
  const par_layout l = layout_of(m);
  group_indices(m.icx, l.cross, nfq);
  group_indices(m.iphi, l.phase, nfq);
}

// The group of j picks the derivative member; k is j's bin.
template <class Pair>
void pair_derivative(Pair& m, const alglib::real_1d_array& pars, int j) {
  const par_layout l = layout_of(m);
  // With nfq = 4, j = 5 is past the amplitudes and becomes phase bin 1. The range of j is not
  // checked.
  if (j < l.phase) {
    m._dCx(pars, j - l.cross);
  } else {
    m._dPhi(pars, j - l.phase);
  }
}

}  // namespace

// ---- lag10 ----------------------------------------------------------------

lag10::lag10(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL, alglib::real_1d_array psds) {
  build_lag(*this, lc1, lc2, fqL, psds, true);
}

lag10::~lag10() = default;

void lag10::_C(alglib::real_1d_array pars) { _C_into(pars, cov); }

void lag10::_C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const {
  const par_layout l = layout_of(*this);
  // pars is a deep copy, so rewriting it in place leaves the caller's parameters alone.
  double* a = pars.getcontent() + l.cross;
  double* phi = pars.getcontent() + l.phase;
  // Must precede to_cross_spectrum, which works on linear amplitudes.
  for (int k = 0; k < nfq; ++k) a[k] = std::pow(10.0, a[k]);
  to_cross_spectrum(a, phi, nfq);
  fill_auto_block(*this, out, 0, n_lc1, psd1.getcontent(), true);
  fill_auto_block(*this, out, n_lc1, n, psd2.getcontent(), true);
  fill_cross_block(*this, out, n_lc1, a, phi, true);
}

void lag10::_dC(alglib::real_1d_array pars, int j) { pair_derivative(*this, pars, j); }

void lag10::_dCx(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, icx[k], pars); }

void lag10::_dPhi(alglib::real_1d_array pars, int k) {
  fill_derivative(*this, dcov, iphi[k], pars);
}

void lag10::step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  damped_step(npar, it, step_rules::kLog10FullStepPass, step_rules::kMaxLogStep, dpar, pars);
}

void lag10::print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  normalise_pars(pars);
  mod::print_pars(pars, perr);
}

void lag10::normalise_pars(alglib::real_1d_array& pars) {
  // A whole turn leaves the covariance unchanged: 3.5 becomes about -2.78.
  for (int k = 0; k < nfq; ++k) pars[iphi[k]] = wrap_phase(pars[iphi[k]]);
}

void lag10::what_pars(int& first, int& end) {
  first = layout_of(*this).phase;
  end = npar;
}

// ---- lag ------------------------------------------------------------------

lag::lag(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL, alglib::real_1d_array psds) {
  build_lag(*this, lc1, lc2, fqL, psds, false);
}

lag::~lag() = default;

void lag::_C(alglib::real_1d_array pars) { _C_into(pars, cov); }

void lag::_C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const {
  const par_layout l = layout_of(*this);
  double* a = pars.getcontent() + l.cross;
  double* phi = pars.getcontent() + l.phase;
  to_cross_spectrum(a, phi, nfq);
  fill_auto_block(*this, out, 0, n_lc1, psd1.getcontent(), false);
  fill_auto_block(*this, out, n_lc1, n, psd2.getcontent(), false);
  fill_cross_block(*this, out, n_lc1, a, phi, false);
}

void lag::_dC(alglib::real_1d_array pars, int j) { pair_derivative(*this, pars, j); }

void lag::_dCx(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, icx[k], pars); }

void lag::_dPhi(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, iphi[k], pars); }

void lag::step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  damped_step(npar, it, step_rules::kLinearFullStepPass, step_rules::kMaxLinearStep, dpar, pars);
}

void lag::print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  normalise_pars(pars);
  mod::print_pars(pars, perr);
}

void lag::normalise_pars(alglib::real_1d_array& pars) {
  // A linear amplitude can step below zero, and -2 at phase 0.5 is the same cross term as 2 at 0.5
  // - pi, so both values are passed together.
  for (int k = 0; k < nfq; ++k) normalise_cross(pars[icx[k]], pars[iphi[k]]);
}
