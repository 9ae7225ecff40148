// The built program on one CPU and on all CPUs of its affinity mask: the same
// bytes on standard output, standard error and in the chain file, for every
// mode that splits work: the sampler's proposals in flight at once (fit_type 2
// and 4) and the profile scans run side by side (fit_type 1 and 3). The runs
// have several segments, each long enough that its kernel build and products
// split too.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/scratch.h"
#include "fitting/curves.h"
#include "support/cpu_mask.h"

namespace {

// Light-curve file of n samples (dt = 1) with two column pairs: red noise,
// and the same noise two samples later at 0.8 of the amplitude, each with
// white measurement noise of 1-sigma err.
std::string pair_file(int n, double err, std::uint64_t seed) {
  normal_stream g(seed);
  std::vector<double> x(static_cast<std::size_t>(n) + 2, 0.0);
  for (std::size_t i = 1; i < x.size(); ++i) x[i] = 0.9 * x[i - 1] + g.next();
  std::string text = "lc 1 2\n";
  char line[128];
  for (int i = 0; i < n; ++i) {
    const double a = 10.0 + x[i + 2] + err * g.next();
    const double b = 8.0 + 0.8 * x[i] + err * g.next();
    std::snprintf(line, sizeof(line), "%d %.6f %.2f %.6f %.2f\n", i, a, err, b, err);
    text += line;
  }
  return text;
}

// Whole content of a file; empty when there is none.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct threads_case {
  const char* what;
  std::string input;
  bool chain;         // the run writes chain.dat
  int samples = 280;  // lines of lc.dat
};

const threads_case kCases[] = {
    {"lag mode, sampler on the joint model, 4 segments of a pair of 70 samples",
     "1\nlc.dat 70\n3 0.02 0.08 0.2 0.5\n0\n0.5 0 -0.5 0.5 0 -0.5 0 0 0 0.3 0.3 0.3\n0 1\n4\n0\n"
     "8 4 8 chain.dat\n",
     true},
    {"lag mode, sampler on the lag model, 4 segments of a pair of 70 samples",
     "1\nlc.dat 70\n3 0.02 0.08 0.2 0.5\n0\n0.5 0 -0.5 0.5 0 -0.5 0 0 0 0.3 0.3 0.3\n0 1\n2\n0\n"
     "8 4 8 chain.dat\n",
     true},
    {"lag mode, profile errors of both spectra and the lags, 2 bins, 4 segments of a pair of 70 "
     "samples",
     "1\nlc.dat 70\n2 0.02 0.1 0.5\n0\n0.5 0 0.5 0 0 0 0.3 0.3\n0 1\n1\n0\n"
     "8 4 8 chain.dat\n",
     false},
    {"lag mode, joint refit with profile errors of the lags, 2 bins, 4 segments of a pair of 70 "
     "samples",
     "1\nlc.dat 70\n2 0.02 0.1 0.5\n0\n0.5 0 0.5 0 0 0 0.3 0.3\n0 1\n3\n0\n"
     "8 4 8 chain.dat\n",
     false},
    {"PSD of the first pair with profile errors, 4 segments of 70 samples",
     "1\nlc.dat 70\n3 0.02 0.08 0.2 0.5\n1\n0.5 0 -0.5\n0 1\n1\n0\n8 4 8 chain.dat\n", false},
    // Long enough for the covariance's Cholesky factorisation to split over
    // the CPUs.
    {"PSD of one segment of 800 samples, fit only",
     "1\nlc.dat 0\n3 0.002 0.02 0.1 0.5\n1\n0.5 0 -0.5\n0 1\n0\n0\n8 4 8 chain.dat\n", false, 800},
};

}  // namespace

TEST(Threads, OneCpuAndAllCpusGiveTheSameBytes) {
  if (mask_cpus() < 2) GTEST_SKIP() << "the affinity mask holds one CPU";
  for (const threads_case& c : kCases) {
    SCOPED_TRACE(c.what);
    scratch dir;
    dir.write("lc.dat", pair_file(c.samples, 0.3, 5));
    dir.write("input.txt", c.input);
    scratch::result one, all;
    std::string chain_one, chain_all;
    {
      one_cpu_scope scope;
      one = dir.run("input.txt");
      chain_one = slurp(dir.path("chain.dat"));
    }
    std::filesystem::remove(dir.path("chain.dat"));
    all = dir.run("input.txt");
    chain_all = slurp(dir.path("chain.dat"));
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(all.status, 0) << all.err;
    EXPECT_FALSE(one.out.empty());
    EXPECT_TRUE(one.out == all.out) << "standard output differs";
    EXPECT_EQ(one.err, all.err);
    EXPECT_EQ(chain_one.empty(), !c.chain);
    EXPECT_TRUE(chain_one == chain_all) << "chain file differs";
  }
}
