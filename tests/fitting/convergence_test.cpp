#include "fitting/convergence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Quarters of 100 passes, each pass writing one sample at its quarter's mean.
chain_quarters quarters_of(const std::vector<double>& means) {
  chain_quarters q(100);
  for (int pass = 1; pass <= 100; ++pass) q.add(pass, means[(pass - 1) / 25]);
  return q;
}

}  // namespace

TEST(ChainConvergence, WarnsOnlyWhenTheQuarterMeansClimbInOrderByMoreThanTheSpread) {
  struct climb_case {
    const char* name;
    std::vector<double> means;
    int ndim;
    bool warns;
  };
  // The first two are the quarter means of the lag example's joint sampler
  // with the shipped burn-in of 50 passes and with 500.
  const climb_case cases[] = {
      {"still climbing after a short burn-in", {-383.5, -356.0, -348.3, -341.2}, 8, true},
      {"settled, scattering about its level", {-290.7, -280.5, -288.3, -278.5}, 8, false},
      {"flat", {-100.0, -100.0, -100.0, -100.0}, 8, false},
      {"in order, but within the spread of a settled chain",
       {-100.0, -99.0, -98.0, -97.0},
       8,
       false},
      {"in order, by more than twice sqrt(ndim / 2)", {-100.0, -99.0, -98.0, -95.9}, 8, true},
      {"falling", {-341.2, -348.3, -356.0, -383.5}, 8, false},
  };
  for (const climb_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string w = convergence_warnings(quarters_of(c.means), c.ndim, 4 * c.ndim);
    EXPECT_EQ(!w.empty(), c.warns) << w;
  }
}

TEST(ChainConvergence, CountsSamplesInTheQuarterOfTheirPassAndNamesTheMeans) {
  chain_quarters q(8);  // two passes per quarter
  q.add(1, -10.0);
  q.add(2, -12.0);
  q.add(3, -5.0);
  q.add(6, -2.0);
  q.add(7, 1.0);
  q.add(8, 3.0);
  EXPECT_EQ(q.mean(0), -11.0);
  EXPECT_EQ(q.mean(1), -5.0);
  EXPECT_EQ(q.mean(2), -2.0);
  EXPECT_EQ(q.mean(3), 2.0);
  EXPECT_EQ(convergence_warnings(q, 2, 4),
            "the sampler's chain has not converged: the mean log-likelihood of its samples "
            "climbs through the quarters of the passes after the burn-in (-11, -5, -2, 2); allow "
            "more burn-in passes (nburn) before trusting the chain and its table\n");
  // A quarter without a sample says nothing about a climb.
  chain_quarters empty(8);
  empty.add(8, 1.0);
  EXPECT_EQ(convergence_warnings(empty, 2, 4), "");
}

TEST(ChainConvergence, WarnsWhenThereAreFewerThanTwoWalkersPerParameter) {
  const chain_quarters flat = quarters_of({-1.0, -1.0, -1.0, -1.0});
  EXPECT_EQ(convergence_warnings(flat, 8, 16), "");
  EXPECT_EQ(convergence_warnings(flat, 8, 15),
            "the sampler has nwk = 15 walkers for 8 parameters, fewer than 2 per parameter: its "
            "chain cannot span the parameter space\n");
}
