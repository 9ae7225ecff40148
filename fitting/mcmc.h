#ifndef TDSPEC_FITTING_MCMC_H
#define TDSPEC_FITTING_MCMC_H

#include <alglibmisc.h>
#include <ap.h>

// Log-likelihood callback of the sampler: may change the vector in place.
typedef double (*loglike_fn)(alglib::real_1d_array& pars, void* cbdata);

// Affine-invariant ensemble sampler with the stretch move.
class mcmc {
 public:
  mcmc(int ndim, loglike_fn loglike, void* cbdata);
  virtual ~mcmc();

  // Samples from the start point pars; writes every accepted proposal after
  // the burn-in to the chain file; hands back the best sample in pars and the
  // spread of each parameter over the written samples in perr. The spread of
  // a phase lag is taken on the circle: its deviations from the best sample
  // at the end of the burn-in, wrapped into [-pi, pi]. Throws
  // std::runtime_error when a chain line cannot be written (a full disk).
  void run(alglib::real_1d_array& pars, alglib::real_1d_array& perr, const char* file);

  int ndim;                // number of sampled parameters
  loglike_fn loglike;      // log-likelihood callback
  void* cbdata;            // handed unchanged to every callback call; not owned
  alglib::hqrndstate rng;  // seeded once, at construction
  int nrun;                // passes after the burn-in
  int nburn;               // burn-in passes
  int nwk;                 // walkers, at least 2
  int nprint;              // passes between progress lines
  double ascale;           // scale a of the stretch move
  int phase_from;          // entries [phase_from, ndim) are phase lags (from the callback)
};

#endif
