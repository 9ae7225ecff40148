#ifndef TDSPEC_DRIVER_SETTINGS_H
#define TDSPEC_DRIVER_SETTINGS_H

#include <ap.h>

#include <string>
#include <vector>

#include "models/lcurve.h"

// A segment: one light curve, or a simultaneous pair (first curve first).
typedef std::vector<lcurve> segment;

// Every setting of a run, in the order of the input file.
struct settings {
  std::string path;                  // the input file itself, for messages
  int nlc = 0;                       // number of light-curve files
  std::vector<std::string> name;     // path of each light-curve file
  alglib::integer_1d_array secL;     // segment length of each file in data lines; 0: whole file
  int nfq = 0;                       // number of frequency bins
  alglib::real_1d_array fqL;         // nfq + 1 bin edges
  int mode = 0;                      // 0 lag mode; n > 0 PSD of pair n (from 1); -1 PSD of the sum
  alglib::real_1d_array pars;        // start values: nfq (PSD mode) or 4 nfq (lag mode)
  int bin1 = 0, bin2 = 0;            // column pairs of the two curves, counted from 0
  int fit_type = 0;                  // errors or sampling after the fits
  bool strict = false;               // drop data lines after the last full segment
  int nrun = 0, nburn = 0, nwk = 0;  // sampler settings
  std::string file;                  // chain-file name
  long nfq_line = 0;                 // input line of nfq and the bin edges, for messages
  long mode_line = 0;                // input line of the mode, for messages
  long bin_line = 0;                 // input line of bin1 and bin2, for messages
  long file_line = 0;                // input line of the sampler settings, for messages
};

// What follows the fits, by fit_type (any other value: the fits alone).
constexpr int kProfileErrors = 1;  // profile errors: PSD mode downward; lag mode of both
                                   // spectra and of the lag fit, averaged over both sides
constexpr int kSampleLag = 2;      // lag mode: sampler on the lag model
constexpr int kProfileJoint = 3;   // lag mode: profile errors of the joint refit
constexpr int kSampleJoint = 4;    // lag mode: sampler on the joint model

// Number of parameters that the run samples: 2 nfq (lag model) or 4 nfq
// (joint model) in lag mode with fit_type 2 or 4, otherwise 0.
inline int sampled_parameters(const settings& s) {
  if (s.mode != 0) return 0;
  if (s.fit_type == kSampleLag) return 2 * s.nfq;
  if (s.fit_type == kSampleJoint) return 4 * s.nfq;
  return 0;
}

#endif
