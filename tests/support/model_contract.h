#ifndef TDSPEC_TESTS_SUPPORT_MODEL_CONTRACT_H
#define TDSPEC_TESTS_SUPPORT_MODEL_CONTRACT_H

// The contract suite of the power-spectrum, lag and joint models
// (ModelContract). It runs over "case" types, each of which names a model and
// supplies, independently of the model's code, the dense formula of its
// covariance and derivatives from the kernels it holds:
//   using Model = ...;
//   static Model build();                    // the model under test
//   static alglib::real_1d_array pars();     // a parameter vector in its layout
//   static double cov(const Model&, const alglib::real_1d_array& pars, int i, int l);
//   static double dcov(const Model&, const alglib::real_1d_array& pars, int j, int i, int l);
// A test file instantiates the suite over its cases with
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, ModelContract, ::testing::Types<...>);
// and includes this header in that one file only.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "support/expect_close.h"
#include "support/model_fixtures.h"

template <class Case>
class ModelContract : public ::testing::Test {};

TYPED_TEST_SUITE_P(ModelContract);

TYPED_TEST_P(ModelContract, CovarianceIsTheDenseFormulaOnTheLowerTriangleOnly) {
  auto m = TypeParam::build();
  const alglib::real_1d_array pars = TypeParam::pars();
  alglib::real_1d_array given = pars;
  fixtures::fill(m.cov, fixtures::kSentinel);
  m._C(given);
  EXPECT_TRUE(fixtures::same_bits(given, pars));
  for (int i = 0; i < m.n; ++i) {
    for (int l = 0; l < m.n; ++l) {
      SCOPED_TRACE("element (" + std::to_string(i) + ", " + std::to_string(l) + ")");
      if (l > i) {
        EXPECT_EQ(m.cov[i][l], fixtures::kSentinel);
      } else {
        expect_close(m.cov[i][l], TypeParam::cov(m, pars, i, l), fixtures::kSameSum,
                     fixtures::kSameSumFloor);
      }
    }
  }
}

TYPED_TEST_P(ModelContract, DerivativeIsTheDenseFormulaOverTheWholeMatrix) {
  auto m = TypeParam::build();
  const alglib::real_1d_array pars = TypeParam::pars();
  for (int j = 0; j < m.npar; ++j) {
    SCOPED_TRACE("parameter " + std::to_string(j));
    alglib::real_1d_array given = pars;
    fixtures::fill(m.dcov, fixtures::kSentinel);
    m._dC(given, j);
    EXPECT_TRUE(fixtures::same_bits(given, pars));
    for (int i = 0; i < m.n; ++i) {
      for (int l = 0; l < m.n; ++l) {
        const double expected = TypeParam::dcov(m, pars, j, i, l);
        if (expected == 0.0) {
          // Blocks the parameter does not enter hold exact zeros.
          ASSERT_EQ(m.dcov[i][l], 0.0) << "element (" << i << ", " << l << ")";
        } else {
          ASSERT_TRUE(
              close_within(m.dcov[i][l], expected, fixtures::kSameSum, fixtures::kSameSumFloor))
              << "element (" << i << ", " << l << ")";
        }
      }
    }
  }
}

TYPED_TEST_P(ModelContract, GradientIsTheCentralDifferenceOfTheLogLikelihood) {
  auto m = TypeParam::build();
  // The derivatives leave out the extension terms below the first bin and
  // above the last; without their weights the covariance is exactly the sum
  // that the derivatives describe.
  m.low_fac = 0.0;
  m.high_fac = 0.0;
  const alglib::real_1d_array pars = TypeParam::pars();
  double logL = 0.0;
  alglib::real_1d_array gradient;
  gradient.setlength(m.npar);
  alglib::real_2d_array fisher;
  fisher.setlength(m.npar, m.npar);
  m.dlikelihood(pars, logL, gradient, fisher);
  EXPECT_EQ(logL, m.loglikelihood(pars));
  for (int j = 0; j < m.npar; ++j) {
    SCOPED_TRACE("parameter " + std::to_string(j));
    const double h = fixtures::kRelativeStep * std::max(1.0, std::fabs(pars[j]));
    alglib::real_1d_array up = pars, down = pars;
    up[j] += h;
    down[j] -= h;
    const double difference = (m.loglikelihood(up) - m.loglikelihood(down)) / (2.0 * h);
    expect_close(gradient[j], difference, fixtures::kCentralDifference,
                 fixtures::kCentralDifference);
  }
}

REGISTER_TYPED_TEST_SUITE_P(ModelContract, CovarianceIsTheDenseFormulaOnTheLowerTriangleOnly,
                            DerivativeIsTheDenseFormulaOverTheWholeMatrix,
                            GradientIsTheCentralDifferenceOfTheLogLikelihood);

#endif
