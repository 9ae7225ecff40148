#include "models/psd.h"

#include <cmath>

#include "models/blocks.h"

namespace {

// Natural logarithm of 10: d 10^p / dp = ln 10 x 10^p.
constexpr double kLn10 = 2.302585092994045684;
// Largest change of a log10 power in one ascent pass: three decades, so a
// poorly conditioned Fisher matrix cannot throw a bin's power out of range.
constexpr double kMaxLogStep = 3.0;

}  // namespace

psd10::psd10(lcurve lc1, alglib::real_1d_array fqL) {
  load_single(*this, lc1);
  init(fqL, 1);
}

psd10::~psd10() = default;

void psd10::_C(alglib::real_1d_array pars) {
  // Linear powers, in place in the caller's copy.
  double* power = pars.getcontent();
  for (int k = 0; k < npar; ++k) power[k] = std::pow(10.0, power[k]);
  fill_auto_block(*this, 0, n, power, true);
}

void psd10::_dC(alglib::real_1d_array pars, int j) {
  fill_auto_derivative(*this, 0, n, j, kLn10 * std::pow(10.0, pars[j]));
}

void psd10::step_pars(int /*it*/, alglib::real_1d_array& dpar, alglib::real_1d_array& pars) {
  for (int i = 0; i < npar; ++i) {
    if (dpar[i] > kMaxLogStep) dpar[i] = kMaxLogStep;
    if (dpar[i] < -kMaxLogStep) dpar[i] = -kMaxLogStep;
    pars[i] += dpar[i];
  }
}

psd::psd(lcurve lc1, alglib::real_1d_array fqL) {
  load_single(*this, lc1);
  init(fqL, 1);
}

psd::~psd() = default;

void psd::_C(alglib::real_1d_array pars) { fill_auto_block(*this, 0, n, pars.getcontent(), true); }

void psd::_dC(alglib::real_1d_array /*pars*/, int j) { fill_auto_derivative(*this, 0, n, j, 1.0); }
