/*
 * Checks that the fitter built over several light curve segments gives exactly the sum of what one
 * model per segment gives, for the log-likelihood, the gradient and the Fisher matrix. Reference
 * values come from stand-alone models or from the fitter's own default work state, and the
 * comparisons use exact equality, so a change in the order of the floating-point additions can
 * fail a test. The remaining tests cover evaluation in several slots at once, in-place
 * construction, stale output arrays and rejected segment lists.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "fitting/Mod.h"
#include "fitting/curves.h"
#include "models/kovar.h"
#include "models/lag.h"
#include "models/parallel.h"
#include "models/psd.h"
#include "support/cpu_mask.h"

namespace {

// Two bins over short segments of red noise.
const alglib::real_1d_array kEdges = edges({0.05, 0.15, 0.5});

// logL starts at zero, so a summed can serve directly as an accumulator; the two arrays start
// empty and must be sized by whoever fills them.
struct summed {
  double logL = 0.0;
  alglib::real_1d_array gradient;
  alglib::real_2d_array fisher;
};

// The model's own evaluation, into arrays of npar (x npar).
template <class M>
summed evaluate(M& m, const alglib::real_1d_array& pars) {
  summed s;
  s.gradient.setlength(m.npar);
  s.fisher.setlength(m.npar, m.npar);
  m.dlikelihood(pars, s.logL, s.gradient, s.fisher);
  return s;
}

// Counts the copies made of it; records the length of each curve it is built
// from.
struct counted {
  // One parameter per bin: the three values of kEdges give nfq = 3 - 1 = 2 and so npar = 2.
  counted(lcurve lc, alglib::real_1d_array fq) : nfq(static_cast<int>(fq.length()) - 1), npar(nfq) {
    built.push_back(lc.n);
  }
  // Declaring this constructor also suppresses the implicit move constructor, so a vector that
  // relocates its elements while growing comes through here too and raises the count.
  counted(const counted& other) : nfq(other.nfq), npar(other.npar) { ++copies; }
  // nfq must stay declared before npar: members are initialised in declaration order, and npar is
  // set from nfq.
  int nfq, npar;
  // Shared by all instances and kept between tests, so a test that reads these has to reset them
  // first.
  inline static int copies = 0;
  inline static std::vector<int> built;
};

}  // namespace

TEST(Fitter, OverOneSegmentGivesExactlyItsModel) {
  const lcurve lc = red_curve(16, 0.9, 1.0, 0.3, 11);
  psd10 alone(lc, kEdges);
  Mod<psd10> fitter({lc}, kEdges);
  ASSERT_EQ(fitter.nmod, 1);
  EXPECT_EQ(fitter.npar, 2);
  EXPECT_EQ(fitter.nfq, 2);
  const alglib::real_1d_array pars = vec({0.3, -0.4});
  const summed m = evaluate(alone, pars);
  const summed f = evaluate(fitter, pars);
  EXPECT_EQ(f.logL, m.logL);
  EXPECT_EQ(fitter.loglikelihood(pars), alone.loglikelihood(pars));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(f.gradient[i], m.gradient[i]);
    for (int j = 0; j < 2; ++j) EXPECT_EQ(f.fisher[i][j], m.fisher[i][j]);
  }
}

// Two terms add to the same bits either way round, so this test pins the sum itself; the order is
// told apart by the six-segment test below.
TEST(Fitter, AddsTheSegmentsInSegmentOrder) {
  const lcurve a = red_curve(16, 0.9, 1.0, 0.3, 11);
  const lcurve b = red_curve(12, 0.7, 2.0, 0.5, 12, 100.0);
  psd10 ma(a, kEdges), mb(b, kEdges);
  Mod<psd10> fitter({a, b}, kEdges);
  ASSERT_EQ(fitter.nmod, 2);
  const alglib::real_1d_array pars = vec({0.1, -0.2});
  const summed sa = evaluate(ma, pars), sb = evaluate(mb, pars);
  const summed f = evaluate(fitter, pars);
  EXPECT_EQ(f.logL, sa.logL + sb.logL);
  EXPECT_EQ(fitter.loglikelihood(pars), ma.loglikelihood(pars) + mb.loglikelihood(pars));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(f.gradient[i], sa.gradient[i] + sb.gradient[i]);
    for (int j = 0; j < 2; ++j) EXPECT_EQ(f.fisher[i][j], sa.fisher[i][j] + sb.fisher[i][j]);
  }
}

TEST(Fitter, AddsManySegmentsInSegmentOrderOnAnyNumberOfCpus) {
  // Segments of different lengths and noise levels, so that another order of
  // the additions gives other bits.
  std::vector<lcurve> lcs;
  // Lengths run 10, 17, ... 45 and starts are 50 apart, so segments never overlap in time. Odd k
  // gets the small error 0.01, which makes the terms differ in size and the rounding depend on the
  // order.
  for (int k = 0; k < 6; ++k)
    lcs.push_back(red_curve(10 + 7 * k, 0.9, 1.0, k % 2 ? 0.01 : 0.3, 20 + k, 50.0 * k));
  const alglib::real_1d_array pars = vec({0.2, -0.3});
  std::vector<summed> each;
  for (const lcurve& lc : lcs) {
    psd10 m(lc, kEdges);
    each.push_back(evaluate(m, pars));
  }
  // Reference sum from the separate models; reversed walks the same terms from the last, so with
  // six segments k = 0 picks entry 5.
  auto add_up = [&](bool reversed) {
    summed s;
    s.gradient.setlength(2);
    s.fisher.setlength(2, 2);
    for (int i = 0; i < 2; ++i) {
      s.gradient[i] = 0.0;
      for (int j = 0; j < 2; ++j) s.fisher[i][j] = 0.0;
    }
    for (std::size_t k = 0; k < each.size(); ++k) {
      const summed& e = each[reversed ? each.size() - 1 - k : k];
      s.logL += e.logL;
      for (int i = 0; i < 2; ++i) {
        s.gradient[i] += e.gradient[i];
        for (int j = 0; j < 2; ++j) s.fisher[i][j] += e.fisher[i][j];
      }
    }
    return s;
  };
  const summed in_order = add_up(false), reversed = add_up(true);
  // Counts how many of the seven sums (logL, two gradient entries, four Fisher entries) change
  // with the order. At zero the exact comparisons below would pass for either order and prove
  // nothing.
  int differ = in_order.logL != reversed.logL;
  for (int i = 0; i < 2; ++i) {
    differ += in_order.gradient[i] != reversed.gradient[i];
    for (int j = 0; j < 2; ++j) differ += in_order.fisher[i][j] != reversed.fisher[i][j];
  }
  ASSERT_GT(differ, 0) << "the fixture cannot tell the orders apart";

  Mod<psd10> fitter(lcs, kEdges);
  on_one_and_all_cpus([&] {
    const summed f = evaluate(fitter, pars);
    EXPECT_EQ(f.logL, in_order.logL);
    EXPECT_EQ(fitter.loglikelihood(pars), in_order.logL);
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(f.gradient[i], in_order.gradient[i]);
      for (int j = 0; j < 2; ++j) EXPECT_EQ(f.fisher[i][j], in_order.fisher[i][j]);
    }
  });
}

// Evaluations in the fitter's further work states, all at once, give the
// bits of the models' own, for the plain log-likelihood and the one with
// gradient and Fisher matrix, on the dense and the factored Fisher path.
template <class F>
void expect_slots_match_own(F& fitter, const std::vector<alglib::real_1d_array>& pars) {
  // One slot for each parameter vector. The reference values are taken serially, before any slot
  // is reserved. Equality is exact and NaN never equals itself, so the vectors passed in must give
  // results that are not NaN.
  const int slots = static_cast<int>(pars.size());
  std::vector<summed> own(pars.size());
  std::vector<double> own_plain(pars.size());
  for (int s = 0; s < slots; ++s) {
    own[s] = evaluate(fitter, pars[s]);
    own_plain[s] = fitter.loglikelihood(pars[s]);
  }
  fitter.reserve_slots(slots);
  std::vector<summed> got(pars.size());
  std::vector<double> got_plain(pars.size());
  // Sized before the parallel part, where each s then writes only its own elements of got and
  // got_plain and needs no lock.
  for (summed& g : got) {
    g.gradient.setlength(fitter.npar);
    g.fisher.setlength(fitter.npar, fitter.npar);
  }
  // The two calls of one s follow each other in the same slot, so the second also shows that the
  // first leaves nothing behind that changes its result.
  parallel_for(slots, [&](int s) {
    fitter.dlikelihood(pars[s], got[s].logL, got[s].gradient, got[s].fisher, s);
    got_plain[s] = fitter.loglikelihood(pars[s], s);
  });
  for (int s = 0; s < slots; ++s) {
    SCOPED_TRACE("slot " + std::to_string(s));
    EXPECT_EQ(got[s].logL, own[s].logL);
    EXPECT_EQ(got_plain[s], own_plain[s]);
    for (int i = 0; i < fitter.npar; ++i) {
      EXPECT_EQ(got[s].gradient[i], own[s].gradient[i]);
      for (int j = 0; j < fitter.npar; ++j) EXPECT_EQ(got[s].fisher[i][j], own[s].fisher[i][j]);
    }
  }
}

TEST(Fitter, EvaluatesInEveryWorkStateTheBitsOfItsOwn) {
  // Two lengths so that both Fisher paths run; the check on factors at the end of the loop fails
  // if a length no longer selects the path it is meant for.
  for (int n : {12, 120}) {
    SCOPED_TRACE(std::to_string(n) + " samples per segment");
    std::vector<lcurve> lcs1, lcs2;
    for (int k = 0; k < 2; ++k) {
      lcs1.push_back(red_curve(n, 0.9, 1.0, 0.3, 40 + k, 500.0 * k));
      lcs2.push_back(red_curve(n, 0.8, 0.7, 0.3, 50 + k, 500.0 * k));
    }
    Mod<psd10> psd(lcs1, kEdges);
    expect_slots_match_own(psd, {vec({0.3, -0.4}), vec({0.1, 0.2}), vec({-0.5, 0.0})});
    alglib::real_1d_array psds = edges({0.3, -0.4, 0.2, -0.5, 0.0, 0.0, 0.0, 0.0});
    Mod<lag10> lag(lcs1, lcs2, kEdges, psds);
    expect_slots_match_own(lag, {edges({0.0, -0.5, 0.3, 1.0}), edges({-0.2, -0.6, -0.4, 2.0})});
    Mod<kovar10> joint(lcs1, lcs2, kEdges);
    expect_slots_match_own(joint, {edges({0.3, -0.4, 0.2, -0.5, 0.1, -0.6, 0.3, 1.0}),
                                   edges({0.2, -0.3, 0.1, -0.4, 0.0, -0.7, -0.2, 0.5})});
    // the dense path at 12 samples, the factored one at 120
    EXPECT_EQ(psd.mods[0].factors.empty(), n == 12);
  }
}

TEST(Fitter, BuildsEachModelInPlaceInSegmentOrder) {
  // The lengths 4, 5 and 6 identify the segments in built.
  counted::copies = 0;
  counted::built.clear();
  Mod<counted> fitter({red_curve(4, 0.9, 1.0, 0.3, 1), red_curve(5, 0.9, 1.0, 0.3, 2),
                       red_curve(6, 0.9, 1.0, 0.3, 3)},
                      kEdges);
  EXPECT_EQ(counted::copies, 0);
  EXPECT_EQ(counted::built, (std::vector<int>{4, 5, 6}));
  EXPECT_EQ(fitter.nmod, 3);
  EXPECT_EQ(fitter.npar, 2);
}

TEST(Fitter, OverwritesWhatTheGradientAndFisherArraysHeld) {
  const lcurve lc = red_curve(16, 0.9, 1.0, 0.3, 11);
  // Two segments, so both the first contribution and a later addition meet the stale values;
  // adding to 1e300 instead of overwriting it would swallow the true gradient.
  Mod<psd10> fitter({lc, lc}, kEdges);
  const alglib::real_1d_array pars = vec({0.3, -0.4});
  const summed clean = evaluate(fitter, pars);
  summed dirty;
  dirty.gradient.setlength(2);
  dirty.fisher.setlength(2, 2);
  for (int i = 0; i < 2; ++i) {
    dirty.gradient[i] = 1e300;
    for (int j = 0; j < 2; ++j) dirty.fisher[i][j] = -7.0;
  }
  dirty.logL = 42.0;
  fitter.dlikelihood(pars, dirty.logL, dirty.gradient, dirty.fisher);
  EXPECT_EQ(dirty.logL, clean.logL);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(dirty.gradient[i], clean.gradient[i]);
    for (int j = 0; j < 2; ++j) EXPECT_EQ(dirty.fisher[i][j], clean.fisher[i][j]);
  }
}

TEST(Fitter, NeedsASegmentAndASecondCurveForEverySegment) {
  const lcurve a = red_curve(8, 0.9, 1.0, 0.3, 11);
  const lcurve b = red_curve(8, 0.8, 1.0, 0.3, 12);
  EXPECT_THROW(Mod<psd10>(std::vector<lcurve>{}, kEdges), std::invalid_argument);
  EXPECT_THROW(Mod<kovar10>(std::vector<lcurve>{}, std::vector<lcurve>{}, kEdges),
               std::invalid_argument);
  // Two first curves but one second curve: segment 1 has no partner.
  EXPECT_THROW(Mod<kovar10>({a, a}, {b}, kEdges), std::invalid_argument);
  // A longer second list: the extra curves are not used.
  Mod<kovar10> joint({a}, {b, b}, kEdges);
  EXPECT_EQ(joint.nmod, 1);
  // Four parameters for each of the two bins.
  EXPECT_EQ(joint.npar, 8);
}
