#ifndef TDSPEC_FITTING_CALLBACKS_H
#define TDSPEC_FITTING_CALLBACKS_H

#include <ap.h>

#include "fitting/mcmc.h"

// Sampler callbacks: clamp the first half of the vector (the log10 amplitudes
// or powers) into [-7, 7] in place, then return the summed log-likelihood of
// the fitter behind cbdata (Mod<lag10> or Mod<kovar10>).
double mcmc_lag10(alglib::real_1d_array& pars, void* cbdata);
double mcmc_kovar10(alglib::real_1d_array& pars, void* cbdata);

// The clamp of both callbacks: entries [0, m/2) of the length-m vector are
// moved into [-7, 7] in place when m >= 2; 7, -7 and NaN stay as they are.
void clamp_log_amplitudes(alglib::real_1d_array& pars);

// Index of the first phase lag in the length-m vector that callback fn
// samples; the phases run to the end: the second half of lag_pars
// (mcmc_lag10), the fourth group of kovar_pars (mcmc_kovar10). Any other
// callback samples no phase: m.
int first_phase(loglike_fn fn, int m);

#endif
