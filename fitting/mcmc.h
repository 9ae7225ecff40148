#ifndef TDSPEC_FITTING_MCMC_H
#define TDSPEC_FITTING_MCMC_H

#include <alglibmisc.h>
#include <ap.h>

// Log-likelihood callback of the sampler: may change the vector in place.
typedef double (*loglike_fn)(alglib::real_1d_array& pars, void* cbdata);
// The same for evaluations in flight at once: slot, from 0 to the sampler's
// slots - 1, names the work state the call may use; calls with different
// slots may run at the same time, and every slot gives the value of the
// plain callback, bit for bit.
typedef double (*slot_loglike_fn)(alglib::real_1d_array& pars, void* cbdata, int slot);

// Proposals the sampler evaluates at once with nwk walkers on this
// machine's CPUs: the work states a slot callback's data must hold.
int proposals_in_flight(int nwk);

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
  //
  // With slot_loglike set, the walkers of a pass are moved in batches of up
  // to slots: the batch's draws are made first, in the serial order, its
  // proposals built from the positions at its start and evaluated at the
  // same time, then decided in walker order. A proposal whose partner is an
  // earlier walker of the batch that moved is stale; it is rebuilt and
  // evaluated again before its walker is decided. The chain, the progress
  // lines and the results are those of the serial sampler, bit for bit.
  void run(alglib::real_1d_array& pars, alglib::real_1d_array& perr, const char* file);

  int ndim;                      // number of sampled parameters
  loglike_fn loglike;            // log-likelihood callback
  void* cbdata;                  // handed unchanged to every callback call; not owned
  alglib::hqrndstate rng;        // seeded once, at construction
  int nrun;                      // passes after the burn-in
  int nburn;                     // burn-in passes
  int nwk;                       // walkers, at least 2
  int nprint;                    // passes between progress lines
  double ascale;                 // scale a of the stretch move
  int phase_from;                // entries [phase_from, phase_end) are phase lags;
  int phase_end;                 // the caller sets them (ndim: none)
  slot_loglike_fn slot_loglike;  // null: one proposal at a time through loglike
  int slots;                     // work states behind cbdata for slot_loglike (at least 1)
};

#endif
