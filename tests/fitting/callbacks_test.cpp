#include "fitting/callbacks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "fitting/Mod.h"
#include "models/kovar.h"
#include "models/lag.h"
#include "models/lcurve.h"
#include "models/parallel.h"
#include "support/arrays.h"
#include "support/expect_close.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

void expect_entries(const alglib::real_1d_array& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.length(), static_cast<alglib::ae_int_t>(expected.size()));
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    // NaN counts as equal to NaN; everything else exactly
    EXPECT_TRUE(close_within(actual[i], expected[i], 0.0));
  }
}

TEST(Callbacks, ClampMovesTheFirstHalfIntoTheLog10BoundsOnly) {
  struct clamp_case {
    const char* what;
    std::vector<double> in;
    std::vector<double> out;
  };
  const std::vector<clamp_case> cases = {
      {"above, below, the bounds, NaN; second half left free",
       {7.5, -8.0, 7.0, -7.0, kNaN, 9.0, -9.0, 7.5, -8.0, 0.5},
       {7.0, -7.0, 7.0, -7.0, kNaN, 9.0, -9.0, 7.5, -8.0, 0.5}},
      {"just outside the lower bound", {-7.000001, 100.0}, {-7.0, 100.0}},
      {"odd length clamps entry 0 only", {8.0, 9.0, -9.0}, {7.0, 9.0, -9.0}},
      {"length 1 unchanged", {9.0}, {9.0}},
      {"empty", {}, {}},
  };
  for (const clamp_case& c : cases) {
    SCOPED_TRACE(c.what);
    alglib::real_1d_array v = vec(c.in);
    clamp_log_amplitudes(v);
    expect_entries(v, c.out);
  }
}

// A small fitter over two segments of a simultaneous pair: 8 samples each,
// unit time bins, values from a fixed deterministic sequence.
class PairFitter : public ::testing::Test {
 protected:
  static lcurve curve(int seg, int which) {
    alglib::real_1d_array t, lc, lce;
    t.setlength(kSamples);
    lc.setlength(kSamples);
    lce.setlength(kSamples);
    for (int i = 0; i < kSamples; ++i) {
      t[i] = 10.0 * seg + i;
      lc[i] = 3.0 + std::sin(0.9 * i + seg + 0.5 * which) + 0.3 * std::cos(2.3 * i * (which + 1));
      lce[i] = 0.4;
    }
    return lcurve(t, lc, lce, 1.0);
  }
  void SetUp() override {
    for (int seg = 0; seg < 2; ++seg) {
      lcs1.push_back(curve(seg, 0));
      lcs2.push_back(curve(seg, 1));
    }
  }

  static constexpr int kSamples = 8;
  std::vector<lcurve> lcs1, lcs2;
  alglib::real_1d_array fqL = vec({0.05, 0.15, 0.45});
  // kovar_pars layout; the lag model reads the two fixed log10 spectra
  alglib::real_1d_array psds = vec({0.5, 0.3, 0.4, 0.2, 0.0, 0.0, 0.0, 0.0});
};

TEST_F(PairFitter, LagCallbackReturnsTheFitterLikelihoodOfTheClampedVector) {
  Mod<lag10> fitter(lcs1, lcs2, fqL, psds);
  ASSERT_EQ(fitter.npar, 4);
  // amplitudes -8 (clamped) and 0.1; phases 9 and -0.2 left free
  alglib::real_1d_array pars = vec({-8.0, 0.1, 9.0, -0.2});
  const std::vector<double> clamped = {-7.0, 0.1, 9.0, -0.2};
  const double expected = fitter.loglikelihood(vec(clamped));
  ASSERT_GT(expected, -1e10);
  ASSERT_NE(fitter.loglikelihood(pars), expected);  // the clamp matters here
  EXPECT_EQ(mcmc_lag10(pars, &fitter), expected);
  expect_entries(pars, clamped);
}

TEST_F(PairFitter, JointCallbackReturnsTheFitterLikelihoodOfTheClampedVector) {
  Mod<kovar10> fitter(lcs1, lcs2, fqL);
  ASSERT_EQ(fitter.npar, 8);
  // powers of both curves: -9 and -7.5 clamped, the rest kept; cross
  // amplitudes -8 and phase 8 left free
  alglib::real_1d_array pars = vec({-9.0, 0.5, 0.4, -7.5, -8.0, -8.0, 8.0, -0.3});
  const std::vector<double> clamped = {-7.0, 0.5, 0.4, -7.0, -8.0, -8.0, 8.0, -0.3};
  const double expected = fitter.loglikelihood(vec(clamped));
  ASSERT_GT(expected, -1e10);
  ASSERT_NE(fitter.loglikelihood(pars), expected);  // the clamp matters here
  EXPECT_EQ(mcmc_kovar10(pars, &fitter), expected);
  expect_entries(pars, clamped);
}

// The slot callbacks clamp as the plain ones do and give their values bit
// for bit in every reserved work state, also for a proposal whose covariance
// is not positive definite; evaluations in different slots run at once.
TEST_F(PairFitter, SlotCallbacksGiveThePlainValueInEveryWorkState) {
  Mod<lag10> lag(lcs1, lcs2, fqL, psds);
  Mod<kovar10> joint(lcs1, lcs2, fqL);
  constexpr int kSlots = 3;
  lag.reserve_slots(kSlots);
  joint.reserve_slots(kSlots);
  const std::vector<std::vector<double>> lag_cases = {
      {-8.0, 0.1, 9.0, -0.2}, {0.3, 0.2, 0.5, 1.0}, {3.0, 3.0, 0.0, 0.0}};
  const std::vector<std::vector<double>> joint_cases = {
      {-9.0, 0.5, 0.4, -7.5, -8.0, -8.0, 8.0, -0.3}, {0.5, 0.3, 0.4, 0.2, 0.4, 0.2, 0.3, 1.0}};
  for (const auto& c : lag_cases) {
    alglib::real_1d_array plain = vec(c);
    const double expected = mcmc_lag10(plain, &lag);
    std::vector<alglib::real_1d_array> in_slot(kSlots, vec(c));
    std::vector<double> got(kSlots);
    parallel_for(kSlots, [&](int s) { got[s] = mcmc_lag10_slot(in_slot[s], &lag, s); });
    for (int s = 0; s < kSlots; ++s) {
      SCOPED_TRACE("lag model, slot " + std::to_string(s));
      EXPECT_TRUE(close_within(got[s], expected, 0.0));
      expect_entries(in_slot[s], std::vector<double>(plain.getcontent(), plain.getcontent() + 4));
    }
  }
  for (const auto& c : joint_cases) {
    alglib::real_1d_array plain = vec(c);
    const double expected = mcmc_kovar10(plain, &joint);
    for (int s = 0; s < kSlots; ++s) {
      SCOPED_TRACE("joint model, slot " + std::to_string(s));
      alglib::real_1d_array p = vec(c);
      EXPECT_TRUE(close_within(mcmc_kovar10_slot(p, &joint, s), expected, 0.0));
    }
  }
  alglib::real_1d_array p = vec(lag_cases[0]);
  EXPECT_THROW(mcmc_lag10_slot(p, &lag, kSlots), std::out_of_range);
}

}  // namespace
