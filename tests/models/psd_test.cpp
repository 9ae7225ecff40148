/*
 * Checks the two power-spectrum models, one taking log10 powers and one taking linear powers,
 * against covariances summed element by element from the model's own cosine kernels. Two case
 * structs supply a model, a parameter point and the expected elements to a shared typed suite,
 * which runs the same checks on both forms. The remaining tests cover what that suite's inputs
 * leave out: the data layout, a single bin, the step limit and refused derivative requests. The
 * kernels come from the model under test, so the comparison covers how they are combined, not
 * their values.
 */
#include "models/psd.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>

#include "models/blocks.h"
#include "support/expect_close.h"
#include "support/model_contract.h"
#include "support/model_fixtures.h"

namespace {

using fixtures::kLn10;

// Dense power-spectrum covariance from the model's kernels, for linear
// powers p: sum_k p_k K_k + 2 p_0 E_lo + 0.5 p_last E_hi, noise on the
// diagonal.
double dense_psd_cov(const mod& m, const double* p, const fixtures::CurveData& c, int i, int l) {
  double sum = 0.0;
  for (int k = 0; k < m.nfq; ++k) sum += p[k] * m.cos_kern[k](i, l);
  // The low extension is tied to the first bin's power and the high one to the last bin's, so
  // neither adds a parameter.
  sum += 2.0 * p[0] * m.ext_cos_kern[0](i, l);
  sum += 0.5 * p[m.nfq - 1] * m.ext_cos_kern[2](i, l);
  if (i == l) sum += c.e[i] * c.e[i];
  return sum;
}

// Parameters are log10 powers: {1.0, 0.5, 0.0} stands for linear powers of 10, about 3.16 and 1.
struct Psd10Case {
  using Model = psd10;
  static Model build() {
    return psd10(fixtures::to_lcurve(fixtures::first_curve()), fixtures::bin_edges());
  }
  static alglib::real_1d_array pars() { return fixtures::vec({1.0, 0.5, 0.0}); }
  static double cov(const Model& m, const alglib::real_1d_array& pars, int i, int l) {
    // Sized at compile time, so the model's nfq must not exceed kBins; build() has to keep using
    // the matching bin edges.
    double p[fixtures::kBins];
    for (int k = 0; k < m.nfq; ++k) p[k] = std::pow(10.0, pars[k]);
    return dense_psd_cov(m, p, fixtures::first_curve(), i, l);
  }
  // The chain rule on 10^x gives the factor ln 10 * 10^x. The extension terms are left out even
  // for the first and last bin, although cov() includes them.
  static double dcov(const Model& m, const alglib::real_1d_array& pars, int j, int i, int l) {
    return kLn10 * std::pow(10.0, pars[j]) * m.cos_kern[j](i, l);
  }
};

struct PsdCase {
  using Model = psd;
  static Model build() {
    return psd(fixtures::to_lcurve(fixtures::first_curve()), fixtures::bin_edges());
  }
  static alglib::real_1d_array pars() { return fixtures::vec({10.0, 3.0, 1.0}); }
  static double cov(const Model& m, const alglib::real_1d_array& pars, int i, int l) {
    return dense_psd_cov(m, pars.getcontent(), fixtures::first_curve(), i, l);
  }
  // The covariance is linear in each power, so the parameter values drop out and the bare kernel
  // remains.
  static double dcov(const Model& m, const alglib::real_1d_array&, int j, int i, int l) {
    return m.cos_kern[j](i, l);
  }
};

using PsdCases = ::testing::Types<Psd10Case, PsdCase>;
INSTANTIATE_TYPED_TEST_SUITE_P(Psd, ModelContract, PsdCases);

TEST(Psd, ModelHoldsTheCurveMinusItsMeanWithSquaredErrors) {
  const fixtures::CurveData c = fixtures::first_curve();
  const psd10 m(fixtures::to_lcurve(c), fixtures::bin_edges());
  fixtures::expect_pair_layout(m, c, fixtures::CurveData{{}, {}, {}, 1.0});
  EXPECT_EQ(m.nfq, fixtures::kBins);
  EXPECT_EQ(m.npar, fixtures::kBins);
}

TEST(Psd, OneBinCarriesBothExtensionTermsInTheCovarianceButNotInTheDerivative) {
  const fixtures::CurveData c = fixtures::first_curve();
  // Two edges make one bin, so p[0] and p[nfq - 1] are the same power and both extension terms
  // scale with it.
  psd10 m(fixtures::to_lcurve(c), fixtures::vec({0.05, 0.3}));
  const double p0 = std::pow(10.0, 0.7);
  m._C(fixtures::vec({0.7}));
  m._dC(fixtures::vec({0.7}), 0);
  for (int i = 0; i < m.n; ++i) {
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

// In log10 form a step of 3.5 is cut to 3 and -7 to -3, while the linear form takes -7000 whole. A
// NaN step has to stay NaN rather than turn into one of the limits.
TEST(Psd, StepIsClampedToThreeDecadesOnlyInTheLog10Form) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  psd10 log_model(fixtures::to_lcurve(fixtures::first_curve()), fixtures::bin_edges());
  psd linear_model(fixtures::to_lcurve(fixtures::first_curve()), fixtures::bin_edges());
  // No damping: every parameter moves by the clamped step.
  const fixtures::StepRow rows[] = {
      {&log_model, "psd10", 1, 3.0, 3.0, 3.0},
      {&log_model, "psd10", 1, -3.0, -3.0, -3.0},
      {&log_model, "psd10", 1, 3.5, 3.0, 3.0},
      {&log_model, "psd10", 20, -7.0, -3.0, -3.0},
      {&log_model, "psd10", 2, 0.25, 0.25, 0.25},
      {&log_model, "psd10", 2, nan, nan, nan},
      {&linear_model, "psd", 1, 3.5, 3.5, 3.5},
      {&linear_model, "psd", 1, -7000.0, -7000.0, -7000.0},
  };
  fixtures::expect_steps(rows);
}

// A derivative outside the model's parameter layout, or of a model built
// without one, is refused instead of read from beyond the layout.
TEST(Psd, DerivativeOutsideTheParameterLayoutIsRefused) {
  psd10 m(fixtures::to_lcurve(fixtures::first_curve()), fixtures::bin_edges());
  const alglib::real_1d_array pars = fixtures::vec({1.0, 0.5, 0.0});
  // The nearest indices on either side of the valid range 0 to npar - 1.
  for (int j : {-1, m.npar}) {
    SCOPED_TRACE("parameter " + std::to_string(j));
    EXPECT_THROW(m._dC(pars, j), std::logic_error);
  }
  struct no_layout : public mod {
    void _dC(alglib::real_1d_array p, int j) override { fill_derivative(*this, dcov, j, p); }
  } bare;
  bare.n = m.n;
  bare.dt = m.dt;
  bare.t = m.t;
  bare.init(fixtures::bin_edges(), 1);
  // Index 0 is in range for a model with a layout, so this throw has to come from the layout being
  // absent.
  EXPECT_THROW(bare._dC(pars, 0), std::logic_error);
}

}  // namespace
