#ifndef TDSPEC_TESTS_EXPECT_CLOSE_H
#define TDSPEC_TESTS_EXPECT_CLOSE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

// Relative comparison, absolute near zero; equal non-finite values (NaN with
// NaN, infinities of one sign) count as equal.
inline ::testing::AssertionResult close_within(double actual, double expected, double rel,
                                               double abs_floor = 0.0) {
  if (std::isnan(actual) && std::isnan(expected)) return ::testing::AssertionSuccess();
  if (!std::isfinite(actual) || !std::isfinite(expected)) {
    if (actual == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << actual << " != " << expected;
  }
  const double diff = std::fabs(actual - expected);
  const double scale = std::max(std::fabs(actual), std::fabs(expected));
  if (diff <= rel * scale || diff <= abs_floor) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << actual << " differs from " << expected << " by " << diff << " (relative "
         << (scale > 0 ? diff / scale : diff) << ", allowed " << rel << ")";
}

// expect_close(actual, expected, rel[, abs_floor]); all arguments in the
// variadic part so that the three-argument form is valid ISO C++.
#define expect_close(...) EXPECT_TRUE(close_within(__VA_ARGS__))

#endif
