#include "models/psd.h"

#include <cmath>

#include "models/blocks.h"
#include "models/step.h"

psd10::psd10(lcurve lc1, alglib::real_1d_array fqL) { build_single(*this, lc1, fqL, true); }

psd10::~psd10() = default;

void psd10::_C(alglib::real_1d_array pars) {
  // Linear powers, in place in the caller's copy.
  double* power = pars.getcontent();
  for (int k = 0; k < npar; ++k) power[k] = std::pow(10.0, power[k]);
  fill_auto_block(*this, 0, n, power, true);
}

void psd10::_dC(alglib::real_1d_array pars, int j) { fill_derivative(*this, j, pars); }

void psd10::step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  damped_step(npar, it, step_rules::kFullStepFromStart, step_rules::kMaxLogStep, dpar, pars);
}

psd::psd(lcurve lc1, alglib::real_1d_array fqL) { build_single(*this, lc1, fqL, false); }

psd::~psd() = default;

void psd::_C(alglib::real_1d_array pars) { fill_auto_block(*this, 0, n, pars.getcontent(), true); }

void psd::_dC(alglib::real_1d_array /*pars*/, int j) { fill_auto_derivative(*this, 0, n, j, 1.0); }
