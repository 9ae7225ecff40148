/*
 * Fits one power spectrum to all segments jointly, leaving the fitted values in s.pars.
 */
#include <vector>

#include "driver/runs.h"
#include "fitting/Mod.h"
#include "models/psd.h"

void psd_run(settings& s, std::vector<segment>& segs) {
  alglib::real_1d_array perr;
  perr.setlength(s.nfq);

  std::vector<lcurve> lcs1;
  lcs1.reserve(segs.size());
  for (const segment& seg : segs) lcs1.push_back(seg[0]);

  Mod<psd10> fitter(lcs1, s.fqL);
  fitter.optimize(s.pars, perr);
  // errors first runs optimize again, now starting from the fitted s.pars.
  if (s.fit_type == kProfileErrors) fitter.errors(s.pars, perr, -1);
}
