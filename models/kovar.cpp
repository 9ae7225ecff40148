/*
 * Two covariance models of a pair of curves, with two auto powers, a cross amplitude and a phase
 * per frequency bin. The constructors build data, kernels and group indices, which the derivative
 * members read later. Covariances go through joint_covariance; derivatives go from a parameter
 * number to its group's member and into dcov. The models differ in whether powers and amplitudes
 * are log10 or linear, and so in their step constants and normalisation.
 */
#include "models/kovar.h"

#include <cmath>

#include "models/blocks.h"
#include "models/phase.h"
#include "models/step.h"

namespace {

// Both models: the pair's data and kernels and the positions of the four
// groups.
template <class Joint>
void build_joint(Joint& m, const lcurve& lc1, const lcurve& lc2, const alglib::real_1d_array& fqL,
                 bool log10) {
  build_pair(m, lc1, lc2, fqL, 4, log10);
  // Needs npar and nfq, so it must follow build_pair.
  const par_layout l = layout_of(m);
  group_indices(m.ip1, l.power1, m.nfq);
  group_indices(m.ip2, l.power2, m.nfq);
  group_indices(m.icx, l.cross, m.nfq);
  group_indices(m.iphi, l.phase, m.nfq);
}

// Covariance of the joint model from linear powers and cross amplitudes in
// the first three groups of a (changed in place): both auto blocks and the
// cross block, bin sums and noise only.
void joint_covariance(const mod& m, alglib::real_2d_array& cov, double* a) {
  const par_layout l = layout_of(m);
  // Must precede the cross block, which reads these two groups as real and imaginary parts:
  // amplitude 2 at phase pi/2 becomes about (0, 2).
  to_cross_spectrum(a + l.cross, a + l.phase, m.nfq);
  // The extension flag stays false here and below: with four parameters per bin, init leaves the
  // extension kernels unsized.
  fill_auto_block(m, cov, 0, m.n_lc1, a + l.power1, false);
  fill_auto_block(m, cov, m.n_lc1, m.n, a + l.power2, false);
  fill_cross_block(m, cov, m.n_lc1, a + l.cross, a + l.phase, false);
}

// The parameter group of j picks the derivative member; k is j's bin.
template <class Joint>
void joint_derivative(Joint& m, const alglib::real_1d_array& pars, int j) {
  const par_layout l = layout_of(m);
  // Tested from the last group down, so the first match is the right one. With nfq = 5 the groups
  // start at 0, 5, 10 and 15, and j = 12 gives cross amplitude bin 2.
  if (j >= l.phase) {
    m._dPhi(pars, j - l.phase);
  } else if (j >= l.cross) {
    m._dCx(pars, j - l.cross);
  } else if (j >= l.power2) {
    m._dP2(pars, j - l.power2);
  } else {
    m._dP1(pars, j - l.power1);
  }
}

}  // namespace

// ---- kovar10 --------------------------------------------------------------

kovar10::kovar10(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL) {
  build_joint(*this, lc1, lc2, fqL, true);
}

kovar10::~kovar10() = default;

void kovar10::_C(alglib::real_1d_array pars) { _C_into(pars, cov); }

void kovar10::_C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const {
  // pars is a by-value copy, so the conversion in place leaves the caller's values alone. A log10
  // value of -2 becomes 0.01.
  double* a = pars.getcontent();
  // The three groups before the phases hold log10 values.
  for (int i = 0; i < layout_of(*this).phase; ++i) a[i] = std::pow(10.0, a[i]);
  joint_covariance(*this, out, a);
}

void kovar10::_dC(alglib::real_1d_array pars, int j) { joint_derivative(*this, pars, j); }

void kovar10::_dP1(alglib::real_1d_array pars, int k) {
  // ip1[k] turns the bin back into the parameter number that fill_derivative looks up. The log10
  // scaling was fixed by the flag given to build_pair, so kovar's members have the same bodies.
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
  damped_step(npar, it, step_rules::kLog10FullStepPass, step_rules::kMaxLogStep, dpar, pars);
}

void kovar10::print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  // pars is a reference: the caller's vector keeps the wrapped phases after printing.
  normalise_pars(pars);
  mod::print_pars(pars, perr);
}

void kovar10::normalise_pars(alglib::real_1d_array& pars) {
  // A power of ten is positive, so only the phase needs normalising.
  for (int k = 0; k < nfq; ++k) pars[iphi[k]] = wrap_phase(pars[iphi[k]]);
}

void kovar10::what_pars(int& first, int& end) {
  // Half-open range of the phases: [15, 20) for nfq = 5.
  first = layout_of(*this).phase;
  end = npar;
}

// ---- kovar ----------------------------------------------------------------

kovar::kovar(lcurve lc1, lcurve lc2, alglib::real_1d_array fqL) {
  build_joint(*this, lc1, lc2, fqL, false);
}

kovar::~kovar() = default;

void kovar::_C(alglib::real_1d_array pars) { _C_into(pars, cov); }

void kovar::_C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const {
  joint_covariance(*this, out, pars.getcontent());
}

void kovar::_dC(alglib::real_1d_array pars, int j) { joint_derivative(*this, pars, j); }

void kovar::_dP1(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, ip1[k], pars); }

void kovar::_dP2(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, ip2[k], pars); }

void kovar::_dCx(alglib::real_1d_array pars, int k) { fill_derivative(*this, dcov, icx[k], pars); }

void kovar::_dPhi(alglib::real_1d_array pars, int k) {
  fill_derivative(*this, dcov, iphi[k], pars);
}

void kovar::step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  damped_step(npar, it, step_rules::kLinearFullStepPass, step_rules::kMaxLinearStep, dpar, pars);
}

void kovar::print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  normalise_pars(pars);
  mod::print_pars(pars, perr);
}

void kovar::normalise_pars(alglib::real_1d_array& pars) {
  // A linear amplitude can be negative, and -A at phi is the same cross spectrum as A at phi + pi,
  // so amplitude and phase are passed together.
  for (int k = 0; k < nfq; ++k) normalise_cross(pars[icx[k]], pars[iphi[k]]);
}
