#ifndef TDSPEC_FITTING_CALLBACKS_H
#define TDSPEC_FITTING_CALLBACKS_H

#include <ap.h>

#include "fitting/mcmc.h"

// Sampler callbacks: clamp the first half of the vector (the log10 amplitudes
// or powers) into [-7, 7] in place, then return the summed log-likelihood of
// the fitter behind cbdata (Mod<lag10> or Mod<kovar10>).
double mcmc_lag10(alglib::real_1d_array& pars, void* cbdata);
double mcmc_kovar10(alglib::real_1d_array& pars, void* cbdata);
// The same in the fitter's work state of slot (Mod::reserve_slots).
double mcmc_lag10_slot(alglib::real_1d_array& pars, void* cbdata, int slot);
double mcmc_kovar10_slot(alglib::real_1d_array& pars, void* cbdata, int slot);

// The clamp of both callbacks: entries [0, m/2) of the length-m vector are
// moved into [-7, 7] in place when m >= 2; 7, -7 and NaN stay as they are.
void clamp_log_amplitudes(alglib::real_1d_array& pars);

#endif
