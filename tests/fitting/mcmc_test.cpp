#include "fitting/mcmc.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/arrays.h"
#include "support/expect_close.h"

namespace {

// Spread of the start walkers relative to the start point.
constexpr double kStartSpread = 0.05;
// Floor below which the sampler rejects every proposal.
constexpr double kFloor = -1e10;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> read_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Splits a chain line at its "  " separators: the values, then the
// log-likelihood; nothing may follow the log-likelihood.
std::vector<double> parse_chain_line(const std::string& line, int ndim) {
  std::vector<double> out;
  std::size_t pos = 0;
  for (int j = 0; j < ndim; ++j) {
    const std::size_t sep = line.find("  ", pos);
    EXPECT_NE(sep, std::string::npos) << line;
    if (sep == std::string::npos) return out;
    out.push_back(std::stod(line.substr(pos, sep - pos)));
    pos = sep + 2;
  }
  const std::string last = line.substr(pos);
  EXPECT_EQ(last.find(' '), std::string::npos) << line;
  out.push_back(std::stod(last));
  return out;
}

// Independent Gaussians with known means and sigmas.
struct gaussian {
  std::vector<double> mu;
  std::vector<double> sigma;
};

double gaussian_loglike(alglib::real_1d_array& x, void* data) {
  const gaussian& g = *static_cast<const gaussian*>(data);
  double chi2 = 0.0;
  for (std::size_t j = 0; j < g.mu.size(); ++j) {
    const double d = (x[j] - g.mu[j]) / g.sigma[j];
    chi2 += d * d;
  }
  return -0.5 * chi2;
}

// Scripted log-likelihood: records every vector handed to it, then moves
// entry 0 by kShift in place (the sampler must go on with the moved proposal
// but keep a start walker unmoved). Start calls return -c; proposal p
// returns, for p < kMixedProposals, by p % 5: accept, NaN, accept, exactly the
// floor, -1e20; later proposals are all accepted. An accepted value
// 10 (p + 1) beats every earlier walker value by far, so the acceptance test
// passes whatever the draws.
struct script {
  static constexpr double kShift = 0.25;
  static constexpr int kMixedProposals = 40;
  int nwk = 0;
  std::vector<std::vector<double>> seen;

  bool accepts(int p) const { return p >= kMixedProposals || p % 5 == 0 || p % 5 == 2; }
  double value(int c) const {
    if (c < nwk) return -static_cast<double>(c);
    const int p = c - nwk;
    if (accepts(p)) return 10.0 * (p + 1);
    switch (p % 5) {
      case 1:
        return std::nan("");
      case 3:
        return kFloor;
      default:
        return -1e20;
    }
  }
};

double script_loglike(alglib::real_1d_array& x, void* data) {
  script& s = *static_cast<script*>(data);
  const int c = static_cast<int>(s.seen.size());
  s.seen.emplace_back(x.getcontent(), x.getcontent() + x.length());
  x[0] += script::kShift;
  return s.value(c);
}

// Records every vector handed to it and the value it returns, then moves
// entry 0 by kShift in place (the sampler must go on with the moved proposal
// but keep a start walker unmoved). Value: a unit Gaussian in the moved
// vector, except NaN, exactly the floor and -1e20 for some proposals.
struct recorder {
  static constexpr double kShift = 0.25;
  int nwk = 0;
  std::vector<std::vector<double>> seen;
  std::vector<double> values;
};

double recorder_loglike(alglib::real_1d_array& x, void* data) {
  recorder& r = *static_cast<recorder*>(data);
  const int c = static_cast<int>(r.seen.size());
  r.seen.emplace_back(x.getcontent(), x.getcontent() + x.length());
  x[0] += recorder::kShift;
  double v = -0.5 * (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]);
  if (c >= r.nwk) {
    const int p = c - r.nwk;
    if (p % 9 == 2) v = std::nan("");
    if (p % 9 == 5) v = kFloor;
    if (p % 9 == 7) v = -1e20;
  }
  r.values.push_back(v);
  return v;
}

double constant_loglike(alglib::real_1d_array&, void* calls) {
  ++*static_cast<int*>(calls);
  return 0.0;
}

// The first kFailedWalkers calls (the start walkers) give the failure value
// -1e20; proposals give exactly the floor, NaN or -1e20 in turn. A walker at
// -1e20 would take any proposal above the floor, since exp(Lp - L) overflows.
constexpr int kFailedWalkers = 3;
double failed_loglike(alglib::real_1d_array&, void* calls) {
  const int c = (*static_cast<int*>(calls))++;
  constexpr double kValues[] = {kFloor, std::numeric_limits<double>::quiet_NaN(), -1e20};
  return c < kFailedWalkers ? -1e20 : kValues[c % 3];
}

// Pins parameter 1 at the value behind data.
double pinned_loglike(alglib::real_1d_array& x, void* data) {
  x[1] = *static_cast<const double*>(data);
  return -0.5 * (x[0] * x[0]);
}

// A unit Gaussian in parameter 0 and nothing in parameter 1: a phase the
// data leave free, which the walkers carry off by many turns.
double free_phase_loglike(alglib::real_1d_array& x, void*) { return -0.5 * (x[0] * x[0]); }

// Stateless target for proposals in flight at once: entry 0 clamped into
// [-1, 1] in place, then a Gaussian of the clamped vector; NaN where entry 1
// is above 2 and -1e20 where it is below -2. Counts its calls.
double clamped_gaussian(alglib::real_1d_array& x, void* calls) {
  ++*static_cast<std::atomic<int>*>(calls);
  x[0] = std::max(-1.0, std::min(1.0, x[0]));
  if (x[1] > 2.0) return std::nan("");
  if (x[1] < -2.0) return -1e20;
  return -0.5 * (x[0] * x[0] / 0.04 + x[1] * x[1] + (x[2] - 1.0) * (x[2] - 1.0) / 4.0);
}
double clamped_gaussian_slot(alglib::real_1d_array& x, void* calls, int) {
  return clamped_gaussian(x, calls);
}

class Sampler : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = ::testing::TempDir() + "tdspec_mcmc_XXXXXX";
    ASSERT_NE(mkdtemp(&templ[0]), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  std::string dir_;
};

TEST_F(Sampler, StartsWithTheDefaultSettings) {
  int calls = 0;
  mcmc s(3, constant_loglike, &calls);
  EXPECT_EQ(s.ndim, 3);
  EXPECT_EQ(s.loglike, &constant_loglike);
  EXPECT_EQ(s.cbdata, &calls);
  EXPECT_EQ(s.nrun, 100);
  EXPECT_EQ(s.nburn, 100);
  EXPECT_EQ(s.nwk, 100);
  EXPECT_EQ(s.nprint, 10);
  EXPECT_EQ(s.ascale, 2.0);
  EXPECT_EQ(s.phase_from, 3);  // no phases until the caller names them
  EXPECT_EQ(s.phase_end, 3);
  EXPECT_EQ(s.slot_loglike, nullptr);  // one proposal at a time
  EXPECT_EQ(s.slots, 1);
  EXPECT_EQ(calls, 0);
}

// Replays the documented draws on a copy of the generator: one normal per
// start value, then per proposal partner, stretch factor, callback and the
// acceptance uniform (also for proposals below the floor), and the
// acceptance rule exp(Lp - L[i]) z^(ndim - 1) >= u2 above the floor.
TEST_F(Sampler, ProposalsFollowTheStretchMoveInTheDocumentedDrawOrder) {
  recorder rec;
  rec.nwk = 5;
  mcmc s(3, recorder_loglike, &rec);
  s.nwk = rec.nwk;
  s.nburn = 3;
  s.nrun = 12;
  alglib::hqrndstate ref(s.rng);
  const std::vector<double> start = {1.5, -2.0, 0.5};
  alglib::real_1d_array pars = vec(start), perr = vec({0, 0, 0});
  ::testing::internal::CaptureStdout();
  s.run(pars, perr, path("chain").c_str());
  ::testing::internal::GetCapturedStdout();

  const int nprop = (s.nburn + s.nrun) * s.nwk;
  ASSERT_EQ(static_cast<int>(rec.seen.size()), s.nwk + nprop);
  // exact arithmetic of one formula, written twice
  constexpr double kSameArithmetic = 1e-14;
  std::vector<std::vector<double>> W(s.nwk, std::vector<double>(3));
  std::vector<double> L(s.nwk);
  for (int i = 0; i < s.nwk; ++i) {
    for (int j = 0; j < 3; ++j) {
      W[i][j] = start[j] * (kStartSpread * alglib::hqrndnormal(ref) + 1.0);
      expect_close(rec.seen[i][j], W[i][j], kSameArithmetic, 0.0);
    }
    L[i] = rec.values[i];
  }
  const double sa = std::sqrt(2.0), ia = 1.0 / sa;
  int accepted = 0, rejected = 0;
  for (int p = 0; p < nprop; ++p) {
    SCOPED_TRACE("proposal " + std::to_string(p));
    const int i = p % s.nwk;
    const int k = static_cast<int>(alglib::hqrnduniformi(ref, s.nwk - 1));
    const int l = k < i ? k : k + 1;  // every walker but i
    const double u = alglib::hqrnduniformr(ref) * (sa - ia) + ia;
    const double z = u * u;
    std::vector<double> y(3);
    for (int j = 0; j < 3; ++j) {
      y[j] = W[l][j] + (W[i][j] - W[l][j]) * z;
      ASSERT_TRUE(close_within(rec.seen[s.nwk + p][j], y[j], kSameArithmetic));
    }
    const double u2 = alglib::hqrnduniformr(ref);
    const double Lp = rec.values[s.nwk + p];
    if (Lp > kFloor && std::exp(Lp - L[i]) * z * z >= u2) {
      y[0] += recorder::kShift;
      W[i] = y;
      L[i] = Lp;
      ++accepted;
    } else {
      ++rejected;
    }
  }
  // Both branches of the rule were exercised.
  EXPECT_GT(accepted, nprop / 4);
  EXPECT_GT(rejected, nprop / 4);
}

TEST_F(Sampler, ChainFileHoldsEveryAcceptedProposalAfterTheBurnIn) {
  script sc;
  sc.nwk = 4;
  mcmc s(3, script_loglike, &sc);
  s.nwk = sc.nwk;
  s.nburn = 4;
  s.nrun = 16;
  const std::string chain = path("chain");
  { std::ofstream(chain) << "left from an earlier run\n"; }
  alglib::real_1d_array pars = vec({1.5, -2.0, 0.0}), perr = vec({0, 0, 0, -1});
  ::testing::internal::CaptureStdout();
  s.run(pars, perr, chain.c_str());
  ::testing::internal::GetCapturedStdout();

  // Expected lines from the recorded proposals, as the callback left them.
  std::string expected;
  std::vector<std::vector<double>> written;
  const int nprop = (s.nburn + s.nrun) * s.nwk;
  char buf[64];
  for (int p = s.nburn * s.nwk; p < nprop; ++p) {
    if (!sc.accepts(p)) continue;
    std::vector<double> y = sc.seen[s.nwk + p];
    y[0] += script::kShift;
    written.push_back(y);
    for (double v : y) {
      std::snprintf(buf, sizeof buf, "%g  ", v);
      expected += buf;
    }
    std::snprintf(buf, sizeof buf, "%g\n", sc.value(s.nwk + p));
    expected += buf;
  }
  EXPECT_EQ(read_file(chain), expected);

  // Best sample: the last proposal, the highest value, as the callback left it.
  std::vector<double> last = sc.seen.back();
  last[0] += script::kShift;
  for (int j = 0; j < 3; ++j) EXPECT_EQ(pars[j], last[j]);
  // Spreads: squared deviations from the mean over N + 1, two-pass.
  const double n = static_cast<double>(written.size());
  // one-pass running sums against a two-pass sum
  constexpr double kSumOrder = 1e-9;
  for (int j = 0; j < 3; ++j) {
    double mean = 0.0, ss = 0.0;
    for (const auto& y : written) mean += y[j] / n;
    for (const auto& y : written) ss += (y[j] - mean) * (y[j] - mean);
    expect_close(perr[j], std::sqrt(ss / (n + 1.0)), kSumOrder, 1e-12);
  }
  EXPECT_EQ(perr[3], -1.0);  // beyond ndim: left alone
  // A start value of 0 stays 0 in every walker and proposal.
  EXPECT_EQ(perr[2], 0.0);
}

TEST_F(Sampler, PrintsAProgressLineAfterEveryNprintPasses) {
  script sc;
  sc.nwk = 4;
  mcmc s(3, script_loglike, &sc);
  s.nwk = sc.nwk;
  s.nburn = 4;
  s.nrun = 16;
  alglib::real_1d_array pars = vec({1.5, -2.0, 0.0}), perr = vec({0, 0, 0});
  ::testing::internal::CaptureStdout();
  s.run(pars, perr, path("chain").c_str());
  const std::string out = ::testing::internal::GetCapturedStdout();

  // Passes 1-10 (burn-in included): 16 of 40 proposals accepted; the last
  // one of pass 10 is proposal 39, rejected at -1e20; the best is 380.
  // Passes 11-20: all accepted, so the count restarted at pass 10.
  std::string expected;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%8d%12g%12g%12g\n", 10, 0.4, -1e20, 380.0);
  expected += buf;
  std::snprintf(buf, sizeof buf, "%8d%12g%12g%12g\n", 20, 1.0, 800.0, 800.0);
  expected += buf;
  expected += "\n";
  EXPECT_EQ(out, expected);
}

TEST_F(Sampler, PrintsOnlyTheClosingEmptyLineWithFewerThanNprintPasses) {
  int calls = 0;
  mcmc s(2, constant_loglike, &calls);
  s.nwk = 3;
  s.nburn = 4;
  s.nrun = 5;
  alglib::real_1d_array pars = vec({1.0, 2.0}), perr = vec({0, 0});
  ::testing::internal::CaptureStdout();
  s.run(pars, perr, path("chain").c_str());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\n");
  EXPECT_EQ(calls, 3 * (1 + 4 + 5));
}

// A Gaussian target: the spreads of the chain and the best sample must find
// its sigmas and means. About 20 x 200 correlated proposals: the sample
// standard deviation is good to some percent, 20 % leaves a wide margin.
TEST_F(Sampler, SpreadsAndBestSampleFindAGaussianTarget) {
  gaussian g{{1.0, -2.0, 3.0}, {0.3, 0.5, 0.2}};
  mcmc s(3, gaussian_loglike, &g);
  s.nwk = 20;
  s.nburn = 50;
  s.nrun = 200;
  const std::string chain = path("chain");
  alglib::real_1d_array pars = vec(g.mu), perr = vec({0, 0, 0});
  ::testing::internal::CaptureStdout();
  s.run(pars, perr, chain.c_str());
  const std::string out = ::testing::internal::GetCapturedStdout();

  constexpr double kSigmaTolerance = 0.2;  // statistical, relative
  constexpr double kBestTolerance = 0.3;   // in sigmas: the best of thousands of draws
  for (int j = 0; j < 3; ++j) {
    SCOPED_TRACE("parameter " + std::to_string(j));
    expect_close(perr[j], g.sigma[j], kSigmaTolerance, 0.0);
    EXPECT_LT(std::fabs(pars[j] - g.mu[j]), kBestTolerance * g.sigma[j]);
  }

  // Every line: three values and the log-likelihood of those values, to the
  // six significant digits written.
  const std::vector<std::string> lines = read_lines(chain);
  ASSERT_GT(lines.size(), 1000u);
  constexpr double kPrinted = 1e-4;  // loglike of rounded values, relative
  double worst = 0.0;
  for (const std::string& line : lines) {
    const std::vector<double> v = parse_chain_line(line, 3);
    ASSERT_EQ(v.size(), 4u) << line;
    alglib::real_1d_array x = vec({v[0], v[1], v[2]});
    const double ref = gaussian_loglike(x, &g);
    worst = std::max(worst, std::fabs(v[3] - ref) / std::max(1.0, std::fabs(ref)));
  }
  EXPECT_LT(worst, kPrinted);
  // 25 progress lines (every 10 of 250 passes) and the closing empty line.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 26);
}

TEST_F(Sampler, NoWrittenSampleGivesNaNSpreadsAndAWarning) {
  gaussian g{{1.0, -2.0}, {0.3, 0.5}};
  mcmc s(2, gaussian_loglike, &g);
  s.nwk = 6;
  s.nburn = 3;
  s.nrun = 0;
  const std::string chain = path("chain");
  { std::ofstream(chain) << "left from an earlier run\n"; }
  alglib::real_1d_array pars = vec(g.mu), perr = vec({0, 0});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  s.run(pars, perr, chain.c_str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();

  EXPECT_TRUE(std::isnan(perr[0]));
  EXPECT_TRUE(std::isnan(perr[1]));
  EXPECT_NE(err.find("tdspec: warning: "), std::string::npos) << err;
  EXPECT_NE(err.find("no sample after the burn-in"), std::string::npos) << err;
  EXPECT_EQ(read_file(chain), "");
  // The best sample still comes from the start walkers and the burn-in.
  EXPECT_LT(std::fabs(pars[0] - g.mu[0]), g.sigma[0]);
}

TEST_F(Sampler, NoSampleAboveTheFailureValueHandsBackTheStartPoint) {
  int calls = 0;
  mcmc s(2, failed_loglike, &calls);
  s.nwk = kFailedWalkers;
  s.nburn = 2;
  s.nrun = 3;
  alglib::real_1d_array pars = vec({1.25, -0.5}), perr = vec({0, 0});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  s.run(pars, perr, path("chain").c_str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(calls, kFailedWalkers * (1 + 2 + 3));
  EXPECT_EQ(pars[0], 1.25);
  EXPECT_EQ(pars[1], -0.5);
  EXPECT_NE(err.find("handing back the start point"), std::string::npos) << err;
  EXPECT_TRUE(std::isnan(perr[0]));
  EXPECT_EQ(read_file(path("chain")), "");
}

TEST_F(Sampler, FewerThanTwoWalkersHandBackTheStartPointWithoutSampling) {
  for (int nwk : {1, 0, -3}) {
    SCOPED_TRACE("nwk " + std::to_string(nwk));
    int calls = 0;
    mcmc s(2, constant_loglike, &calls);
    s.nwk = nwk;
    const std::string chain = path("chain");
    { std::ofstream(chain) << "left from an earlier run\n"; }
    alglib::real_1d_array pars = vec({1.25, -0.5}), perr = vec({0, 0});
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    s.run(pars, perr, chain.c_str());
    const std::string err = ::testing::internal::GetCapturedStderr();
    ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(calls, 0);
    EXPECT_EQ(pars[0], 1.25);
    EXPECT_EQ(pars[1], -0.5);
    EXPECT_TRUE(std::isnan(perr[0]));
    EXPECT_TRUE(std::isnan(perr[1]));
    EXPECT_NE(err.find("at least 2 walkers"), std::string::npos) << err;
    EXPECT_EQ(read_file(chain), "");
  }
}

TEST_F(Sampler, UnopenableChainFileWarnsOnceAndSamplingGoesOn) {
  gaussian g{{1.0, -2.0}, {0.3, 0.5}};
  mcmc s(2, gaussian_loglike, &g);
  s.nwk = 6;
  s.nburn = 5;
  s.nrun = 20;
  const std::string chain = path("no-such-dir/chain");
  alglib::real_1d_array pars = vec(g.mu), perr = vec({0, 0});
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  s.run(pars, perr, chain.c_str());
  const std::string err = ::testing::internal::GetCapturedStderr();
  ::testing::internal::GetCapturedStdout();

  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_NE(err.find("chain file"), std::string::npos) << err;
  EXPECT_GT(perr[0], 0.0);
  EXPECT_GT(perr[1], 0.0);
  EXPECT_FALSE(std::filesystem::exists(chain));
}

// Running sums of one repeated value can leave a negative sum of squared
// deviations by rounding: the spread of a pinned parameter is 0. Sums that
// overflow give NaN, not 0.
TEST_F(Sampler, PinnedParameterHasZeroSpreadAndOverflowedSumsNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct pin_case {
    const char* name;
    double pin;     // a value whose running sums do not cancel exactly...
    double spread;  // ...or whose squares overflow
  };
  const pin_case cases[] = {{"rounding below zero", 0.1, 0.0}, {"overflow", 1e200, nan}};
  for (const pin_case& c : cases) {
    SCOPED_TRACE(c.name);
    double pin = c.pin;
    mcmc s(2, pinned_loglike, &pin);
    s.nwk = 8;
    s.nburn = 2;
    s.nrun = 40;
    const std::string chain = path("chain");
    alglib::real_1d_array pars = vec({0.5, c.pin}), perr = vec({0, 0});
    ::testing::internal::CaptureStdout();
    s.run(pars, perr, chain.c_str());
    ::testing::internal::GetCapturedStdout();

    const std::vector<std::string> lines = read_lines(chain);
    ASSERT_GT(lines.size(), 10u);
    for (const std::string& line : lines) EXPECT_EQ(parse_chain_line(line, 2)[1], c.pin) << line;
    EXPECT_TRUE(close_within(perr[1], c.spread, 0.0));
    EXPECT_GT(perr[0], 0.0);
  }
}

// A free phase walks off by many turns: the chain file keeps its values,
// while its spread is taken on the circle and so cannot exceed pi.
TEST_F(Sampler, SpreadOfAFreePhaseIsTakenOnTheCircle) {
  mcmc s(2, free_phase_loglike, nullptr);
  s.phase_from = 1;
  s.nwk = 16;
  s.nburn = 100;
  s.nrun = 400;
  const std::string chain = path("chain");
  alglib::real_1d_array pars = vec({0.5, 1.0}), perr = vec({0, 0});
  ::testing::internal::CaptureStdout();
  s.run(pars, perr, chain.c_str());
  ::testing::internal::GetCapturedStdout();

  double widest = 0.0;
  for (const std::string& line : read_lines(chain))
    widest = std::max(widest, std::fabs(parse_chain_line(line, 2)[1]));
  EXPECT_GT(widest, 10 * M_PI);
  EXPECT_GT(perr[1], 0.0);
  EXPECT_LE(perr[1], M_PI);
  expect_close(perr[0], 1.0, 0.5, 0.0);  // statistical: the unit Gaussian
}

// A phase whose samples stay within half a turn of the best sample, close to
// pi so that the values themselves cross it: the spread on the circle is the
// plain spread of the same chain.
TEST_F(Sampler, SpreadOfAPhaseWithinHalfATurnIsThePlainSpread) {
  gaussian g{{1.0, 3.0}, {0.3, 0.2}};
  alglib::real_1d_array perr[2];
  for (int phases = 0; phases < 2; ++phases) {
    mcmc s(2, gaussian_loglike, &g);
    s.phase_from = phases ? 1 : 2;
    s.nwk = 10;
    s.nburn = 20;
    s.nrun = 60;
    s.rng = alglib::hqrndstate();
    alglib::hqrndseed(7, 11, s.rng);
    alglib::real_1d_array pars = vec(g.mu);
    perr[phases] = vec({0, 0});
    ::testing::internal::CaptureStdout();
    s.run(pars, perr[phases], path("chain").c_str());
    ::testing::internal::GetCapturedStdout();
  }
  // Sums of deviations against sums of values: rounding only.
  constexpr double kSumOrder = 1e-9;
  EXPECT_EQ(perr[1][0], perr[0][0]);
  expect_close(perr[1][1], perr[0][1], kSumOrder);
  EXPECT_GT(perr[1][1], 0.1);
}

// Batches of proposals evaluated at once, then decided in walker order, with
// the proposals whose partner moved earlier in the batch rebuilt: the same
// chain file, progress lines, best sample and spreads as one proposal at a
// time, for batch sizes that do and do not divide the walkers.
TEST_F(Sampler, BatchedProposalsWriteTheSerialChainAlsoWhenSomeAreStale) {
  struct outcome {
    std::string chain, out;
    std::vector<double> pars, perr;
    int calls = 0;
  };
  auto sample = [this](const alglib::hqrndstate& seed, int slots) {
    std::atomic<int> calls{0};
    mcmc s(3, clamped_gaussian, &calls);
    s.rng = seed;
    s.nwk = 8;
    s.nburn = 4;
    s.nrun = 16;
    s.phase_from = 2;
    s.phase_end = 3;
    if (slots > 0) {
      s.slot_loglike = clamped_gaussian_slot;
      s.slots = slots;
    }
    alglib::real_1d_array pars = vec({0.3, 0.5, 1.2}), perr = vec({0, 0, 0});
    const std::string chain = path("chain" + std::to_string(slots));
    ::testing::internal::CaptureStdout();
    s.run(pars, perr, chain.c_str());
    outcome o;
    o.out = ::testing::internal::GetCapturedStdout();
    o.chain = read_file(chain);
    o.pars.assign(pars.getcontent(), pars.getcontent() + 3);
    o.perr.assign(perr.getcontent(), perr.getcontent() + 3);
    o.calls = calls.load();
    return o;
  };
  const alglib::hqrndstate seed = mcmc(3, clamped_gaussian, nullptr).rng;
  const outcome serial = sample(seed, 0);
  ASSERT_FALSE(serial.chain.empty());
  ASSERT_EQ(serial.calls, 8 * (1 + 4 + 16));
  for (int slots : {1, 3, 5, 8, 20}) {
    SCOPED_TRACE("slots " + std::to_string(slots));
    const outcome batched = sample(seed, slots);
    EXPECT_TRUE(batched.chain == serial.chain) << "chain files differ";
    EXPECT_EQ(batched.out, serial.out);
    for (int j = 0; j < 3; ++j) {
      EXPECT_TRUE(close_within(batched.pars[j], serial.pars[j], 0.0)) << "best sample " << j;
      EXPECT_TRUE(close_within(batched.perr[j], serial.perr[j], 0.0)) << "spread " << j;
    }
    // Stale proposals were evaluated again: batches of several walkers.
    if (slots > 1)
      EXPECT_GT(batched.calls, serial.calls);
    else
      EXPECT_EQ(batched.calls, serial.calls);
  }
}

// The generator is seeded from the platform's never-seeded rand, so a run in
// a fresh process repeats exactly. Each run goes into its own child process,
// forked from the same state.
TEST_F(Sampler, RunsInSeparateProcessesWriteTheSameChainAndResults) {
  auto run_child = [this](int k) {
    gaussian g{{1.0, -2.0}, {0.3, 0.5}};
    mcmc s(2, gaussian_loglike, &g);
    s.nwk = 8;
    s.nburn = 5;
    s.nrun = 15;
    alglib::real_1d_array pars = vec(g.mu), perr = vec({0, 0});
    std::ofstream out(path("out" + std::to_string(k)));
    std::streambuf* old = std::cout.rdbuf(out.rdbuf());
    s.run(pars, perr, path("chain" + std::to_string(k)).c_str());
    std::cout.rdbuf(old);
    out << std::hexfloat << pars[0] << ' ' << pars[1] << ' ' << perr[0] << ' ' << perr[1] << '\n';
    out.close();
    std::exit(0);
  };
  EXPECT_EXIT(run_child(0), ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(run_child(1), ::testing::ExitedWithCode(0), "");

  const std::string chain0 = read_file(path("chain0"));
  EXPECT_FALSE(chain0.empty());
  EXPECT_EQ(chain0, read_file(path("chain1")));
  const std::string out0 = read_file(path("out0"));
  EXPECT_NE(out0.find("      10"), std::string::npos) << out0;
  EXPECT_EQ(out0, read_file(path("out1")));
}

}  // namespace
