#ifndef TDSPEC_BENCH_STAGED_FITS_H
#define TDSPEC_BENCH_STAGED_FITS_H

// The fits of a lag-mode run as the program makes them (both power spectra,
// the lag fit with both held, then the ascent of the joint model from the
// staged vector), for the reference search and the science test that
// compares the ascent with it.

#include <ap.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "driver/do_work.h"
#include "driver/readlc.h"
#include "fitting/Mod.h"
#include "models/kovar.h"
#include "models/lag.h"
#include "models/psd.h"

struct staged_fits {
  std::vector<lcurve> lcs1, lcs2;
  alglib::real_1d_array fqL;
  int nfq = 0;
  alglib::real_1d_array psds;   // 2 nfq: the two fitted log10 spectra (the lag model's fixed part)
  alglib::real_1d_array lpars;  // 2 nfq: the lag fit
  alglib::real_1d_array lag_start;
  alglib::real_1d_array joint;        // 4 nfq: the joint ascent's end
  alglib::real_1d_array joint_start;  // 4 nfq: the staged vector it starts from
  double lagL = std::numeric_limits<double>::quiet_NaN();    // optimize's result
  double jointL = std::numeric_limits<double>::quiet_NaN();  // optimize's result
};

// Reads the lag-mode input file at path and its light curves, then runs the
// staged fits and, with joint, the joint ascent. Prints what the fits print.
inline staged_fits run_staged_fits(const std::string& path, bool joint) {
  const settings s = read_input(path);
  const std::string dir = path.substr(0, path.find_last_of('/') + 1);
  std::vector<segment> segs;
  for (int f = 0; f < s.nlc; ++f)
    readLC(segs, s.name[f][0] == '/' ? s.name[f] : dir + s.name[f], static_cast<int>(s.secL[f]),
           s.bin1, s.bin2, s.strict);
  staged_fits r;
  r.nfq = s.nfq;
  r.fqL = s.fqL;
  const int nfq = s.nfq;
  for (const segment& seg : segs) {
    r.lcs1.push_back(seg[0]);
    r.lcs2.push_back(seg[1]);
  }
  alglib::real_1d_array pars1, perr1, pars2, perr2, lperr, jerr;
  pars1.setlength(nfq);
  pars2.setlength(nfq);
  perr1.setlength(nfq);
  perr2.setlength(nfq);
  for (int k = 0; k < nfq; ++k) {
    pars1[k] = s.pars[k];
    pars2[k] = s.pars[nfq + k];
  }
  {
    Mod<psd10> fit1(r.lcs1, r.fqL);
    Mod<psd10> fit2(r.lcs2, r.fqL);
    fit1.optimize(pars1, perr1);
    fit2.optimize(pars2, perr2);
  }
  r.psds.setlength(4 * nfq);
  r.lpars.setlength(2 * nfq);
  lperr.setlength(2 * nfq);
  for (int k = 0; k < 4 * nfq; ++k) r.psds[k] = 0.0;
  for (int k = 0; k < nfq; ++k) {
    r.psds[k] = pars1[k];
    r.psds[nfq + k] = pars2[k];
    r.lpars[k] = 0.5 * (pars1[k] + pars2[k]);
    r.lpars[nfq + k] = s.pars[3 * nfq + k];
  }
  r.lag_start = r.lpars;
  {
    Mod<lag10> lagfit(r.lcs1, r.lcs2, r.fqL, r.psds);
    r.lagL = lagfit.optimize(r.lpars, lperr);
  }
  r.joint.setlength(4 * nfq);
  jerr.setlength(4 * nfq);
  for (int k = 0; k < nfq; ++k) {
    r.joint[k] = pars1[k];
    r.joint[nfq + k] = pars2[k];
    r.joint[2 * nfq + k] = r.lpars[k];
    r.joint[3 * nfq + k] = r.lpars[nfq + k];
  }
  r.joint_start = r.joint;
  if (joint) {
    Mod<kovar10> fit(r.lcs1, r.lcs2, r.fqL);
    r.jointL = fit.optimize(r.joint, jerr);
  }
  return r;
}

#endif
