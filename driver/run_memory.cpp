#include "driver/run_memory.h"

#include <unistd.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "driver/input_error.h"
#include "fitting/mcmc.h"
#include "models/mod.h"
#include "models/parallel.h"

namespace {

// Work of one scoring ascent and its error solve: the Fisher
// matrix, its inverse and identity, the reduced copies of the three, the
// summing buffer, the last finite Fisher matrix and the inverse handed back,
// and the final solve's three: about a dozen npar x npar doubles.
constexpr double kAscentMatrices = 12.0;

double ascent_bytes(int npar) {
  return kAscentMatrices * static_cast<double>(npar) * static_cast<double>(npar) * sizeof(double);
}

// Models of one fitter: npar = m nfq parameters, one model per segment over
// the samples of curves [first, end) of each segment.
double fitter_models(const std::vector<segment>& segs, std::size_t first, std::size_t end, int nfq,
                     int m) {
  double bytes = 0.0;
  for (const segment& seg : segs) {
    long long n = 0;
    for (std::size_t c = first; c < end; ++c) n += seg[c].n;
    bytes += model_memory_bytes(n, nfq, m * nfq);
  }
  return bytes;
}

long long longest_segment(const std::vector<segment>& segs) {
  long long n = 0;
  for (const segment& seg : segs) n = std::max<long long>(n, seg[0].n);
  return n;
}

}  // namespace

run_memory estimate_memory(const settings& s, const std::vector<segment>& segs) {
  run_memory r;
  // Models are built in place in their fitters, so none exists twice; the
  // ascent's matrices come on top of each stage's models.
  auto stage = [&](const char* what, double models, int npar) {
    const double bytes = models + ascent_bytes(npar);
    if (bytes > r.models) {
      r.models = bytes;
      r.stage = what;
    }
  };
  if (s.mode == 0) {
    // Lag mode releases each stage's fitters before the next stage builds its
    // own: both power spectra, then the lag fit, then the joint model.
    stage("the 2 power-spectrum fitters, the largest stage of lag mode",
          fitter_models(segs, 0, 1, s.nfq, 1) + fitter_models(segs, 1, 2, s.nfq, 1), s.nfq);
    stage("the lag fitter, the largest stage of lag mode", fitter_models(segs, 0, 2, s.nfq, 2),
          2 * s.nfq);
    stage("the joint fitter, the largest stage of lag mode", fitter_models(segs, 0, 2, s.nfq, 4),
          4 * s.nfq);
  } else {
    stage("1 fitter of PSD mode", fitter_models(segs, 0, 1, s.nfq, 1), s.nfq);
  }

  // Profile scans: one held fit per CPU in flight, each but the first in a
  // work state of its own per segment of the scanned fitter.
  auto scan_states = [&](std::size_t first, std::size_t end, int m) {
    double state = 0.0;
    for (const segment& seg : segs) {
      long long n = 0;
      for (std::size_t c = first; c < end; ++c) n += seg[c].n;
      state += eval_work_bytes(n, s.nfq, m * s.nfq);
    }
    return (cpu_count() - 1.0) * state;
  };
  if (s.fit_type == kProfileErrors)
    r.scans = s.mode == 0 ? std::max(scan_states(0, 1, 1),
                                     std::max(scan_states(1, 2, 1), scan_states(0, 2, 2)))
                          : scan_states(0, 1, 1);
  else if (s.mode == 0 && s.fit_type == kProfileJoint)
    r.scans = scan_states(0, 2, 4);

  const int ndim = sampled_parameters(s);
  if (ndim > 0) {
    const double nwk = s.nwk;
    // Partner table nwk x (nwk - 1) of integers; walker positions nwk x ndim
    // and their log-likelihoods.
    r.sampler = nwk * (nwk - 1.0) * sizeof(alglib::ae_int_t) + nwk * (ndim + 1.0) * sizeof(double);
    // Proposals in flight beside the first, each with its own covariance and
    // C^-1 x per segment of the pair (the first uses the models' own), and a
    // proposal vector for each.
    const int slots = proposals_in_flight(s.nwk);
    double state = 0.0;
    for (const segment& seg : segs) state += mod_work::loglike_bytes(seg[0].n + seg[1].n);
    r.sampler += (slots - 1.0) * state + slots * (ndim + 0.0) * sizeof(double);
  }
  return r;
}

double physical_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page <= 0) return 0.0;
  return static_cast<double>(pages) * static_cast<double>(page);
}

std::string memory_text(double bytes) {
  static const char* const kUnits[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
  std::size_t u = 0;
  while (bytes >= 1024.0 && u + 1 < std::size(kUnits)) {
    bytes /= 1024.0;
    ++u;
  }
  std::ostringstream os;
  os.precision(3);
  os << bytes << " " << kUnits[u];
  return os.str();
}

void check_memory(const settings& s, const std::vector<segment>& segs, double physical) {
  if (physical <= 0.0) return;
  const run_memory r = estimate_memory(s, segs);
  const std::string machine = "this machine's " + memory_text(physical) + " of memory";
  if (r.models + r.scans > physical) {
    const std::string nseg = std::to_string(segs.size()) +
                             (segs.size() == 1 ? " segment of " : " segments of up to ") +
                             std::to_string(longest_segment(segs)) + " data lines";
    throw input_error(s.path, s.nfq_line,
                      "expected models that fit in " + machine + ", found an estimate of " +
                          memory_text(r.models + r.scans) + " (nfq = " + std::to_string(s.nfq) +
                          " bins, " + nseg + ", " + r.stage + ")");
  }
  if (r.models + r.scans + r.sampler > physical)
    throw input_error(s.path, s.file_line,
                      "expected a sampler that fits in " + machine + " beside the models, found " +
                          "an estimate of " + memory_text(r.sampler) +
                          " for nwk = " + std::to_string(s.nwk) + " walkers");
}
