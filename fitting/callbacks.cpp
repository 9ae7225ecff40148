#include "fitting/callbacks.h"

#include "fitting/Mod.h"
#include "models/kovar.h"
#include "models/lag.h"

namespace {

// Bounds of the log10 amplitudes and powers a proposal may carry: far beyond
// any real spectrum, they keep the covariance from overflowing.
constexpr double kLogAmplitudeMax = 7.0;
constexpr double kLogAmplitudeMin = -7.0;

}  // namespace

void clamp_log_amplitudes(alglib::real_1d_array& pars) {
  const alglib::ae_int_t m = pars.length();
  if (m < 2) return;
  // Strict tests, so the bounds themselves and NaN stay.
  for (alglib::ae_int_t i = 0; i < m / 2; ++i) {
    if (pars[i] > kLogAmplitudeMax) pars[i] = kLogAmplitudeMax;
    if (pars[i] < kLogAmplitudeMin) pars[i] = kLogAmplitudeMin;
  }
}

double mcmc_lag10(alglib::real_1d_array& pars, void* cbdata) {
  clamp_log_amplitudes(pars);
  return static_cast<Mod<lag10>*>(cbdata)->loglikelihood(pars);
}

double mcmc_kovar10(alglib::real_1d_array& pars, void* cbdata) {
  clamp_log_amplitudes(pars);
  return static_cast<Mod<kovar10>*>(cbdata)->loglikelihood(pars);
}

double mcmc_lag10_slot(alglib::real_1d_array& pars, void* cbdata, int slot) {
  clamp_log_amplitudes(pars);
  return static_cast<Mod<lag10>*>(cbdata)->loglikelihood(pars, slot);
}

double mcmc_kovar10_slot(alglib::real_1d_array& pars, void* cbdata, int slot) {
  clamp_log_amplitudes(pars);
  return static_cast<Mod<kovar10>*>(cbdata)->loglikelihood(pars, slot);
}
