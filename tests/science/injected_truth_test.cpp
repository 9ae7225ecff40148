#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/red_noise.h"
#include "fitting/Mod.h"
#include "fitting/curves.h"
#include "models/lag.h"
#include "models/psd.h"

// Lag-mode fits of simulated pairs with a known spectrum and delay, scored
// against the truth in units of their quoted errors. The truth of a bin is the
// band average of the injected spectrum: the mean power density, and the phase
// of the mean cross spectrum (a little below 2 pi f_mid D, since the red power
// weighs the bin's low end).
//
// Real red noise has power below the lowest edge, which leaks into the first
// bin; the models carry it with a fixed extension term tied to the first bin.
// That term is a rough model of the leak, not information about the bin: when
// it is differentiated with the first bin, the fits are pulled to the leak
// model, so that the first bin's power comes out high and its phase lag is
// pulled towards the small phase of the frequencies below the edge, with an
// error too small: over these seeds the first bin's power comes out 2.5 errors
// high and its phase lag 3 errors low on average.

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

constexpr int kSamples = 128;   // per curve, dt = 1
constexpr double kSpan = 16.0;  // simulated span in records: power far below the lowest edge
constexpr double kIndex = 2.0;  // S(f) = C f^-2
constexpr double kRms = 2.0;
constexpr double kError = 0.3;  // 1-sigma measurement error of every sample
constexpr double kDelay = 2.0;  // the second curve lags the first by this
// Independent segment pairs per fit: enough that a bias of a few errors stands
// out, few enough for a suite that also runs under the sanitizers.
constexpr int kSegments = 4;
constexpr std::uint64_t kSeeds[] = {13, 5, 6, 21, 34, 55};

// Of the 9 scores of each of the seeds, at least this fraction lies within 2
// errors (95% would for exact Gaussian errors; the two curves' powers in a bin
// are correlated, which widens the scatter of the fraction)...
constexpr double kMinWithinTwo = 0.85;
// ...and none beyond this, about the largest of 54 normal deviates.
constexpr double kMaxZ = 3.5;

const alglib::real_1d_array kEdges = edges({0.01, 0.03, 0.08, 0.2});

struct pair_lists {
  std::vector<lcurve> first, second;
  double C = 0.0;  // of S(f) = C f^-index, the same for every segment
};

// kSegments independent pairs: red noise x(t) and its delayed copy x(t - D),
// each with its own measurement noise.
pair_lists simulate(std::uint64_t seed) {
  normal_stream gauss(seed);
  pair_lists p;
  for (int s = 0; s < kSegments; ++s) {
    const red_noise x(kSamples, 1.0, kSpan, kIndex, kRms, [&] { return gauss.next(); });
    p.C = x.C();
    alglib::real_1d_array t, a, b, e;
    t.setlength(kSamples);
    a.setlength(kSamples);
    b.setlength(kSamples);
    e.setlength(kSamples);
    for (int i = 0; i < kSamples; ++i) {
      t[i] = i;
      a[i] = x(i) + kError * gauss.next();
      b[i] = x(i - kDelay) + kError * gauss.next();
      e[i] = kError;
    }
    p.first.emplace_back(t, a, e, 1.0);
    p.second.emplace_back(t, b, e, 1.0);
  }
  return p;
}

// Band average over [f0, f1] of the injected cross spectrum C f^-index
// e^(i 2 pi f delay), by the midpoint rule; delay 0 gives the mean power
// density of the bin, a delay the phase of the bin's cross spectrum.
std::complex<double> band_average(double C, double f0, double f1, double delay) {
  constexpr int kNodes = 4000;  // relative error ~1e-8, far below the errors scored
  const double h = (f1 - f0) / kNodes;
  std::complex<double> sum = 0.0;
  for (int q = 0; q < kNodes; ++q) {
    const double f = f0 + (q + 0.5) * h;
    sum += std::polar(C * std::pow(f, -kIndex), 2.0 * M_PI * f * delay);
  }
  return sum / static_cast<double>(kNodes);
}

// What the lag-mode run fits with fit_type 0: both power spectra alone, then
// the cross spectrum with both held at their fits.
struct lag_mode_fit {
  alglib::real_1d_array pars1, perr1, pars2, perr2, lpars, lperr;
  std::string warnings;
};

lag_mode_fit fit(const pair_lists& p) {
  const int nfq = static_cast<int>(kEdges.length()) - 1;
  lag_mode_fit r;
  for (alglib::real_1d_array* v : {&r.pars1, &r.perr1, &r.pars2, &r.perr2}) v->setlength(nfq);
  r.lpars.setlength(2 * nfq);
  r.lperr.setlength(2 * nfq);
  for (int k = 0; k < nfq; ++k) r.pars1[k] = r.pars2[k] = 0.0;
  CaptureStdout();
  CaptureStderr();
  Mod<psd10> fit1(p.first, kEdges);
  Mod<psd10> fit2(p.second, kEdges);
  fit1.optimize(r.pars1, r.perr1);
  fit2.optimize(r.pars2, r.perr2);
  alglib::real_1d_array psds;
  psds.setlength(2 * nfq);
  for (int k = 0; k < nfq; ++k) {
    psds[k] = r.pars1[k];
    psds[nfq + k] = r.pars2[k];
    r.lpars[k] = 0.5 * (r.pars1[k] + r.pars2[k]);
    r.lpars[nfq + k] = 0.0;
  }
  Mod<lag10> lagfit(p.first, p.second, kEdges, psds);
  lagfit.optimize(r.lpars, r.lperr);
  GetCapturedStdout();
  r.warnings = GetCapturedStderr();
  return r;
}

// One fitted value against the truth, in units of its quoted error.
struct score {
  std::string what;
  double z;
};

// Every bin's log10 power of both curves and its phase lag, for one seed.
std::vector<score> scores(std::uint64_t seed) {
  const pair_lists p = simulate(seed);
  const lag_mode_fit r = fit(p);
  // Every fit converged with finite errors: nothing was warned about.
  EXPECT_EQ(r.warnings, "") << "seed " << seed;
  const int nfq = static_cast<int>(kEdges.length()) - 1;
  std::vector<score> out;
  for (int k = 0; k < nfq; ++k) {
    const std::string bin = "seed " + std::to_string(seed) + " bin " + std::to_string(k) + ": ";
    const double power = std::log10(band_average(p.C, kEdges[k], kEdges[k + 1], 0.0).real());
    const double phase = std::arg(band_average(p.C, kEdges[k], kEdges[k + 1], kDelay));
    out.push_back({bin + "first curve's log10 power", (r.pars1[k] - power) / r.perr1[k]});
    out.push_back({bin + "second curve's log10 power", (r.pars2[k] - power) / r.perr2[k]});
    out.push_back({bin + "phase lag", (r.lpars[nfq + k] - phase) / r.lperr[nfq + k]});
  }
  return out;
}

}  // namespace

TEST(InjectedTruth, PowersAndPhaseLagsOfEveryBinScatterAroundTheTruthAsTheirErrorsSay) {
  std::vector<std::vector<score>> by_seed;
  for (std::uint64_t seed : kSeeds) by_seed.push_back(scores(seed));
  const std::size_t quantities = by_seed[0].size();
  const double seeds = static_cast<double>(by_seed.size());

  int within = 0, count = 0;
  double worst = 0.0;
  std::string table;
  for (const std::vector<score>& s : by_seed) {
    for (const score& q : s) {
      within += std::fabs(q.z) <= 2.0 ? 1 : 0;
      ++count;
      worst = std::max(worst, std::fabs(q.z));
      table += q.what + ": z = " + std::to_string(q.z) + "\n";
    }
  }
  EXPECT_GE(within, kMinWithinTwo * count) << table;
  EXPECT_LE(worst, kMaxZ) << table;
  // A model that misreads the data shifts the same bin the same way in every
  // realisation: the mean z of each quantity over the seeds, whose standard
  // error is 1 / sqrt(seeds), stays within three of those.
  for (std::size_t q = 0; q < quantities; ++q) {
    double mean = 0.0;
    for (const std::vector<score>& s : by_seed) mean += s[q].z / seeds;
    const std::string& what = by_seed[0][q].what;
    EXPECT_LE(std::fabs(mean), 3.0 / std::sqrt(seeds))
        << what.substr(what.find("bin")) << ": mean z " << mean;
  }
}
