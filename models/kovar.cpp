#include "models/kovar.h"

#include <cmath>

#include "models/blocks.h"
#include "models/phase.h"

namespace {

// Largest change of a parameter in one ascent pass: three decades of power
// or amplitude, or about half a turn of phase.
constexpr double kMaxLogStep = 3.0;
// Passes before this one take a tenth of the scoring step, while the joint
// likelihood is still far from quadratic.
constexpr int kLog10FullStepPass = 5;
// The linear form moves powers and amplitudes in their own units, hence a
// wide clamp and a longer damped start.
constexpr double kMaxLinearStep = 3000.0;
constexpr int kLinearFullStepPass = 10;

// The four parameter groups of the joint layout, nfq entries each.
void fill_groups(int nfq, alglib::integer_1d_array& ip1, alglib::integer_1d_array& ip2,
                 alglib::integer_1d_array& icx, alglib::integer_1d_array& iphi) {
  ip1.setlength(nfq);
  ip2.setlength(nfq);
  icx.setlength(nfq);
  iphi.setlength(nfq);
  for (int k = 0; k < nfq; ++k) {
    ip1[k] = k;
    ip2[k] = nfq + k;
    icx[k] = 2 * nfq + k;
    iphi[k] = 3 * nfq + k;
  }
}

// Covariance of the joint model from linear powers and cross amplitudes in
// the first three groups of a (changed in place): both auto blocks and the
// cross block, bin sums and noise only.
void joint_covariance(const mod& m, alglib::real_2d_array& cov, int n_lc1, double* a) {
  const int nfq = m.nfq;
  to_cross_spectrum(a + 2 * nfq, a + 3 * nfq, nfq);
  fill_auto_block(m, cov, 0, n_lc1, a, false);
  fill_auto_block(m, cov, n_lc1, m.n, a + nfq, false);
  fill_cross_block(m, cov, n_lc1, a + 2 * nfq, a + 3 * nfq, false);
}

// The parameter group of j picks the derivative member; k is j's bin.
template <class Joint>
void joint_derivative(Joint& m, const alglib::real_1d_array& pars, int j) {
  const int k = j % m.nfq;
  switch (j / m.nfq) {
    case 0:
      m._dP1(pars, k);
      break;
    case 1:
      m._dP2(pars, k);
      break;
    case 2:
      m._dCx(pars, k);
      break;
    default:
      m._dPhi(pars, k);
      break;
  }
}

}  // namespace

// ---- kovar10 --------------------------------------------------------------

kovar10::kovar10(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL) : n_lc1(lc1.n) {
  load_pair(*this, lc1, lc2);
  init(fqL, 4);
  fill_groups(nfq, ip1, ip2, icx, iphi);
  set_pair_derivatives(*this, n_lc1, true, true);
}

kovar10::~kovar10() = default;

void kovar10::_C(alglib::real_1d_array pars) { _C_into(pars, cov); }

void kovar10::_C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const {
  double* a = pars.getcontent();
  for (int i = 0; i < 3 * nfq; ++i) a[i] = std::pow(10.0, a[i]);
  joint_covariance(*this, out, n_lc1, a);
}

void kovar10::_dC(alglib::real_1d_array pars, int j) { joint_derivative(*this, pars, j); }

void kovar10::_dP1(alglib::real_1d_array pars, int k) {
  fill_derivative(*this, dcov, ip1[k], pars);
}

void kovar10::_dP2(alglib::real_1d_array pars, int k) {
  fill_derivative(*this, dcov, ip2[k], pars);
}

void kovar10::_dCx(alglib::real_1d_array pars, int k) {
  fill_derivative(*this, dcov, icx[k], pars);
}

void kovar10::_dPhi(alglib::real_1d_array pars, int k) {
  fill_derivative(*this, dcov, iphi[k], pars);
}

void kovar10::step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  damped_step(npar, it, kLog10FullStepPass, kMaxLogStep, dpar, pars);
}

void kovar10::print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  normalise_pars(pars);
  mod::print_pars(pars, perr);
}

void kovar10::normalise_pars(alglib::real_1d_array& pars) {
  for (int k = 0; k < nfq; ++k) pars[iphi[k]] = wrap_phase(pars[iphi[k]]);
}

void kovar10::what_pars(int& first, int& end) {
  first = 3 * nfq;
  end = 4 * nfq;
}

// ---- kovar ----------------------------------------------------------------

kovar::kovar(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL) : n_lc1(lc1.n) {
  load_pair(*this, lc1, lc2);
  init(fqL, 4);
  fill_groups(nfq, ip1, ip2, icx, iphi);
  set_pair_derivatives(*this, n_lc1, true, false);
}

kovar::~kovar() = default;

void kovar::_C(alglib::real_1d_array pars) { _C_into(pars, cov); }

void kovar::_C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const {
  joint_covariance(*this, out, n_lc1, pars.getcontent());
}

void kovar::_dC(alglib::real_1d_array pars, int j) { joint_derivative(*this, pars, j); }

void kovar::_dP1(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, ip1[k], pars); }

void kovar::_dP2(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, ip2[k], pars); }

void kovar::_dCx(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, icx[k], pars); }

void kovar::_dPhi(alglib::real_1d_array pars, int k) {
  fill_derivative(*this, dcov, iphi[k], pars);
}

void kovar::step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  damped_step(npar, it, kLinearFullStepPass, kMaxLinearStep, dpar, pars);
}

void kovar::print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  normalise_pars(pars);
  mod::print_pars(pars, perr);
}

void kovar::normalise_pars(alglib::real_1d_array& pars) {
  for (int k = 0; k < nfq; ++k) normalise_cross(pars[icx[k]], pars[iphi[k]]);
}
