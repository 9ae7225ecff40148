#include <vector>

#include "driver/runs.h"
#include "fitting/Mod.h"
#include "fitting/callbacks.h"
#include "fitting/mcmc.h"
#include "models/kovar.h"
#include "models/lag.h"
#include "models/psd.h"

namespace {

// The sampler on fitter's likelihood: its proposals in flight at once, each
// in a work state of the fitter, and the phase lags where the fitter scans
// them.
template <class T>
void sample(Mod<T>& fitter, loglike_fn fn, slot_loglike_fn slot_fn, const settings& s,
            alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  mcmc sampler(fitter.npar, fn, &fitter);
  sampler.nrun = s.nrun;
  sampler.nburn = s.nburn;
  sampler.nwk = s.nwk;
  fitter.mods[0].what_pars(sampler.phase_from, sampler.phase_end);
  sampler.slots = proposals_in_flight(s.nwk);
  sampler.slot_loglike = slot_fn;
  fitter.reserve_slots(sampler.slots);
  sampler.run(pars, perr, s.file.c_str());
  fitter.reserve_slots(1);
}

}  // namespace

// The run works in stages, each with its own fitters: the two power spectra,
// the lag fit, the joint model. A stage's fitters are released before the next
// stage builds its own, so the run's peak memory is that of its largest stage.
void lag_run(settings& s, std::vector<segment>& segs) {
  const int nfq = s.nfq;
  alglib::real_1d_array& pars = s.pars;  // kovar_pars layout, 4 nfq
  alglib::real_1d_array perr, pars1, perr1, pars2, perr2, lpars, lperr;
  lperr.setlength(2 * nfq);
  perr1.setlength(nfq);
  perr2.setlength(nfq);
  perr.setlength(4 * nfq);

  std::vector<lcurve> lcs1, lcs2;
  for (const segment& seg : segs) {
    lcs1.push_back(seg[0]);
    lcs2.push_back(seg[1]);
  }

  pars1.setlength(nfq);
  pars2.setlength(nfq);
  for (int k = 0; k < nfq; ++k) {
    pars1[k] = pars[k];
    pars2[k] = pars[nfq + k];
  }
  {
    // The two power spectra, each fitted alone; both fits run before either's
    // error scans.
    Mod<psd10> fit1(lcs1, s.fqL);
    Mod<psd10> fit2(lcs2, s.fqL);
    fit1.optimize(pars1, perr1);
    fit2.optimize(pars2, perr2);
    if (s.fit_type == kProfileErrors) {
      fit1.errors_avg(pars1, perr1);
      fit2.errors_avg(pars2, perr2);
    }
  }

  // Cross amplitudes start from the mean of the two log10 powers; the phase
  // lags from the input's fourth group.
  lpars.setlength(2 * nfq);
  for (int k = 0; k < nfq; ++k) {
    lpars[k] = 0.5 * (pars1[k] + pars2[k]);
    lpars[nfq + k] = pars[3 * nfq + k];
    pars[k] = pars1[k];
    pars[nfq + k] = pars2[k];
  }
  {
    // Cross spectrum with both power spectra held at their fits.
    Mod<lag10> lagfit(lcs1, lcs2, s.fqL, pars);
    lagfit.optimize(lpars, lperr);
    if (s.fit_type == kProfileErrors) {
      lagfit.errors_avg(lpars, lperr);
    } else if (s.fit_type == kSampleLag) {
      sample(lagfit, mcmc_lag10, mcmc_lag10_slot, s, lpars, lperr);
    }
  }

  for (int k = 0; k < nfq; ++k) {
    pars[2 * nfq + k] = lpars[k];
    pars[3 * nfq + k] = lpars[nfq + k];
    perr[k] = perr1[k];
    perr[nfq + k] = perr2[k];
    perr[2 * nfq + k] = lperr[k];
    perr[3 * nfq + k] = lperr[nfq + k];
  }

  // The joint model of all four groups; it refits or samples on request and
  // prints the final table in every run.
  Mod<kovar10> joint(lcs1, lcs2, s.fqL);
  if (s.fit_type == kProfileJoint) {
    joint.errors_avg(pars, perr);
  } else if (s.fit_type == kSampleJoint) {
    sample(joint, mcmc_kovar10, mcmc_kovar10_slot, s, pars, perr);
  }
  joint.mods[0].print_pars(pars, perr);
}
