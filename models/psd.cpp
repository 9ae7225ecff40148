/*
 * Two power-spectrum models that hand their covariance and derivatives to the shared block fillers
 * and differ in the units of their parameters. _C goes through _C_into to fill cov, while _C_into
 * is const and fills whatever matrix the caller passes.
 */
#include "models/psd.h"

#include <cmath>

#include "models/blocks.h"
#include "models/step.h"

psd10::psd10(lcurve lc1, alglib::real_1d_array fqL) { build_single(*this, lc1, fqL, true); }

psd10::~psd10() = default;

void psd10::_C(alglib::real_1d_array pars) { _C_into(pars, cov); }

void psd10::_C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const {
  // Linear powers, in place in the caller's copy.
  double* power = pars.getcontent();
  for (int k = 0; k < npar; ++k) power[k] = std::pow(10.0, power[k]);
  fill_auto_block(*this, out, 0, n, power, true);
}

void psd10::_dC(alglib::real_1d_array pars, int j) { fill_derivative(*this, dcov, j, pars); }

void psd10::step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  damped_step(npar, it, step_rules::kFullStepFromStart, step_rules::kMaxLogStep, dpar, pars);
}

psd::psd(lcurve lc1, alglib::real_1d_array fqL) { build_single(*this, lc1, fqL, false); }

psd::~psd() = default;

void psd::_C(alglib::real_1d_array pars) { _C_into(pars, cov); }

void psd::_C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const {
  fill_auto_block(*this, out, 0, n, pars.getcontent(), true);
}

// The covariance is linear in the powers, so its derivative does not depend on pars and carries
// the plain factor 1.0.
void psd::_dC(alglib::real_1d_array /*pars*/, int j) {
  fill_auto_derivative(*this, dcov, 0, n, j, 1.0);
}
