#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "fitting/Mod.h"
#include "fitting/curves.h"
#include "models/kovar.h"
#include "models/psd.h"

namespace {

// Two bins over short segments of red noise.
const alglib::real_1d_array kEdges = edges({0.05, 0.15, 0.5});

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

}  // namespace

TEST(Fitter, OverOneSegmentGivesExactlyItsModel) {
  const lcurve lc = red_curve(16, 0.9, 1.0, 0.3, 11);
  psd10 alone(lc, kEdges);
  Mod<psd10> fitter({lc}, kEdges);
  ASSERT_EQ(fitter.nmod, 1);
  EXPECT_EQ(fitter.npar, 2);
  EXPECT_EQ(fitter.nfq, 2);
  const alglib::real_1d_array pars = vec2(0.3, -0.4);
  const summed m = evaluate(alone, pars);
  const summed f = evaluate(fitter, pars);
  EXPECT_EQ(f.logL, m.logL);
  EXPECT_EQ(fitter.loglikelihood(pars), alone.loglikelihood(pars));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(f.gradient[i], m.gradient[i]);
    for (int j = 0; j < 2; ++j) EXPECT_EQ(f.fisher[i][j], m.fisher[i][j]);
  }
}

TEST(Fitter, AddsTheSegmentsInSegmentOrder) {
  const lcurve a = red_curve(16, 0.9, 1.0, 0.3, 11);
  const lcurve b = red_curve(12, 0.7, 2.0, 0.5, 12, 100.0);
  psd10 ma(a, kEdges), mb(b, kEdges);
  Mod<psd10> fitter({a, b}, kEdges);
  ASSERT_EQ(fitter.nmod, 2);
  const alglib::real_1d_array pars = vec2(0.1, -0.2);
  const summed sa = evaluate(ma, pars), sb = evaluate(mb, pars);
  const summed f = evaluate(fitter, pars);
  EXPECT_EQ(f.logL, sa.logL + sb.logL);
  EXPECT_EQ(fitter.loglikelihood(pars), ma.loglikelihood(pars) + mb.loglikelihood(pars));
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(f.gradient[i], sa.gradient[i] + sb.gradient[i]);
    for (int j = 0; j < 2; ++j) EXPECT_EQ(f.fisher[i][j], sa.fisher[i][j] + sb.fisher[i][j]);
  }
}

TEST(Fitter, OverwritesWhatTheGradientAndFisherArraysHeld) {
  const lcurve lc = red_curve(16, 0.9, 1.0, 0.3, 11);
  Mod<psd10> fitter({lc, lc}, kEdges);
  const alglib::real_1d_array pars = vec2(0.3, -0.4);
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
  EXPECT_THROW(Mod<kovar10>({a, a}, {b}, kEdges), std::invalid_argument);
  // A longer second list: the extra curves are not used.
  Mod<kovar10> joint({a}, {b, b}, kEdges);
  EXPECT_EQ(joint.nmod, 1);
  EXPECT_EQ(joint.npar, 8);
}
