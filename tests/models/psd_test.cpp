/*
 * Checks the power-spectrum models psd10, which takes log10 powers, and psd, which takes linear
 * ones, against sums built element by element from the kernels each model holds. Two case types
 * feed the shared ModelContract suite, which fills or evaluates a model's covariance, derivatives
 * and likelihood and compares them with the case's own formula. Separate tests then cover the
 * sample layout, a spectrum of a single bin and the limit on a fitting step. The expected values
 * read the model's kernels, so an error in the kernels themselves would not show here.
 */
#include "models/psd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/expect_close.h"
#include "support/model_fixtures.h"

namespace {

using fixtures::kLn10;

// Dense power-spectrum covariance from the model's kernels, for linear
// powers p: sum_k p_k K_k + 2 p_0 E_lo + 0.5 p_last E_hi, noise on the
// diagonal.
double dense_psd_cov(const mod& m, const double* p, const fixtures::CurveData& c, int i, int l) {
  double sum = 0.0;
  for (int k = 0; k < m.nfq; ++k) sum += p[k] * m.cos_kern[k](i, l);
  sum += 2.0 * p[0] * m.ext_cos_kern[0](i, l);
  sum += 0.5 * p[m.nfq - 1] * m.ext_cos_kern[2](i, l);
  if (i == l) sum += c.e[i] * c.e[i];
  return sum;
}

struct Psd10Case {
  using Model = psd10;
  static Model build() {
    return psd10(fixtures::to_lcurve(fixtures::first_curve()), fixtures::bin_edges());
  }
  static alglib::real_1d_array pars() { return fixtures::vec({1.0, 0.5, 0.0}); }
  static double cov(const Model& m, const alglib::real_1d_array& pars, int i, int l) {
    double p[fixtures::kBins];
    for (int k = 0; k < m.nfq; ++k) p[k] = std::pow(10.0, pars[k]);
    return dense_psd_cov(m, p, fixtures::first_curve(), i, l);
  }
  static double dcov(const Model& m, const alglib::real_1d_array& pars, int j, int i, int l) {
    // The factor ln(10) 10^pars[j] is the chain rule for a log10 parameter, about 23.03 for
    // pars[0] = 1. The extension terms are left out even for the first and last bins, whose powers
    // scale them in the covariance.
    return kLn10 * std::pow(10.0, pars[j]) * m.cos_kern[j](i, l);
  }
};

// The covariance is linear in these parameters, so the derivative is the bare kernel and does not
// depend on pars.
struct PsdCase {
  using Model = psd;
  static Model build() {
    return psd(fixtures::to_lcurve(fixtures::first_curve()), fixtures::bin_edges());
  }
  static alglib::real_1d_array pars() { return fixtures::vec({10.0, 3.0, 1.0}); }
  static double cov(const Model& m, const alglib::real_1d_array& pars, int i, int l) {
    return dense_psd_cov(m, pars.getcontent(), fixtures::first_curve(), i, l);
  }
  static double dcov(const Model& m, const alglib::real_1d_array&, int j, int i, int l) {
    return m.cos_kern[j](i, l);
  }
};

using PsdCases = ::testing::Types<Psd10Case, PsdCase>;
INSTANTIATE_TYPED_TEST_SUITE_P(Psd, ModelContract, PsdCases);

TEST(Psd, ModelHoldsTheCurveMinusItsMeanWithSquaredErrors) {
  const fixtures::CurveData c = fixtures::first_curve();
  const psd10 m(fixtures::to_lcurve(c), fixtures::bin_edges());
  // The empty second curve makes n2 zero: each sample is then checked against the first curve, and
  // the division by n2 is never reached.
  fixtures::expect_pair_layout(m, c, fixtures::CurveData{{}, {}, {}, 1.0});
  EXPECT_EQ(m.nfq, fixtures::kBins);
  EXPECT_EQ(m.npar, fixtures::kBins);
}

TEST(Psd, OneBinCarriesBothExtensionTermsInTheCovarianceButNotInTheDerivative) {
  const fixtures::CurveData c = fixtures::first_curve();
  // Two edges give one bin, so p[0] and p[nfq - 1] are the same power and both extension terms
  // scale with it.
  psd10 m(fixtures::to_lcurve(c), fixtures::vec({0.05, 0.3}));
  const double p0 = std::pow(10.0, 0.7);
  m._C(fixtures::vec({0.7}));
  m._dC(fixtures::vec({0.7}), 0);
  for (int i = 0; i < m.n; ++i) {
    // Only l <= i is compared, because _C leaves the elements above the diagonal unwritten.
    for (int l = 0; l <= i; ++l) {
      SCOPED_TRACE("element (" + std::to_string(i) + ", " + std::to_string(l) + ")");
      const double ext = 2.0 * m.ext_cos_kern[0](i, l) + 0.5 * m.ext_cos_kern[2](i, l);
      const double noise = i == l ? c.e[i] * c.e[i] : 0.0;
      expect_close(m.cov(i, l), p0 * (m.cos_kern[0](i, l) + ext) + noise, fixtures::kSameSum,
                   fixtures::kSameSumFloor);
      expect_close(m.dcov(i, l), kLn10 * p0 * m.cos_kern[0](i, l), fixtures::kSameSum,
                   fixtures::kSameSumFloor);
    }
  }
  // The extension terms are large enough here for the check to see them.
  EXPECT_GT(2.0 * m.ext_cos_kern[0](0, 0) + 0.5 * m.ext_cos_kern[2](0, 0),
            0.1 * m.cos_kern[0](0, 0));
}

TEST(Psd, StepIsClampedToThreeDecadesOnlyInTheLog10Form) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  psd10 log_model(fixtures::to_lcurve(fixtures::first_curve()), fixtures::bin_edges());
  psd linear_model(fixtures::to_lcurve(fixtures::first_curve()), fixtures::bin_edges());
  struct Row {
    mod* model;
    const char* name;
    int it;
    double step;     // every component of dpar
    double clamped;  // dpar afterwards, and the change of every parameter
  };
  // Steps of exactly 3 pass unchanged, larger ones keep their sign (-7 becomes -3, on pass 20 as
  // well), and NaN must come through as NaN rather than turn into a limit.
  const Row rows[] = {
      {&log_model, "psd10", 1, 3.0, 3.0},   {&log_model, "psd10", 1, -3.0, -3.0},
      {&log_model, "psd10", 1, 3.5, 3.0},   {&log_model, "psd10", 20, -7.0, -3.0},
      {&log_model, "psd10", 2, 0.25, 0.25}, {&log_model, "psd10", 2, nan, nan},
      {&linear_model, "psd", 1, 3.5, 3.5},  {&linear_model, "psd", 1, -7000.0, -7000.0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " step " + std::to_string(r.step));
    alglib::real_1d_array dpar = fixtures::vec({r.step, r.step, r.step});
    alglib::real_1d_array pars = fixtures::vec({0.0, 0.0, 0.0});
    r.model->step_pars(r.it, dpar, pars);
    for (int i = 0; i < 3; ++i) {
      // A tolerance of 0 demands exact equality, while NaN still matches NaN. Since pars starts at
      // 0, its new value is the step actually applied.
      expect_close(dpar[i], r.clamped, 0.0);
      expect_close(pars[i], r.clamped, 0.0);
    }
  }
}

}  // namespace
