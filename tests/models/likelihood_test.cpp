/*
 * Checks the log-likelihood, its gradient, the Fisher matrix and the optimizer that the model base
 * class provides. A stub with a fixed covariance drives closed-form and failure cases, and a
 * power-spectrum model over several samplings is compared with a dense reference and with finite
 * differences. The optimizer is judged by its printed trace, which is parsed back into numbers,
 * and by the state it leaves in the parameter and error vectors. Gradient and Fisher arrays are
 * sized by the caller before each evaluation.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "models/mod.h"
#include "support/arrays.h"
#include "support/expect_close.h"
#include "support/lines.h"
#include "support/literal_likelihood.h"
#include "support/power_model.h"

namespace {

// Same formula evaluated in another order.
constexpr double kSameFormula = 1e-12;
// Trace identities against the dense product form: the products round
// differently and C C^-1 is the identity only to rounding.
constexpr double kProductForm = 1e-10;
// Central differences with step kFdStep in log10 power: truncation and
// cancellation error together.
constexpr double kFdStep = 1e-5;
// Truncation scales with the squared step, 1e-10, and cancellation with about 1e-16 / 1e-5 = 1e-11
// of the log-likelihood, so this leaves room above both.
constexpr double kFdTol = 1e-6;

// A model whose covariance is a given matrix (lower triangle read) and whose
// derivatives are a given matrix times (j + 1).
class fixed_cov_model : public mod {
 public:
  fixed_cov_model(const alglib::real_2d_array& c, const alglib::real_1d_array& data,
                  double derivative_entry)
      : c_(c), d_(derivative_entry) {
    n = static_cast<int>(data.length());
    dt = 1.0;
    x = data;
    sig2.setlength(n);
    t.setlength(n);
    for (int i = 0; i < n; ++i) {
      sig2[i] = 0.0;
      t[i] = i;
    }
    // The bin edges have no effect on the covariance, because the overrides below ignore them
    // along with the parameters.
    init(alglib::real_1d_array("[0.1, 0.2]"), 1);
  }
  void _C(alglib::real_1d_array) override {
    // Entries above the diagonal are left unwritten, so a test matrix may hold zeros there: [[1,
    // 0], [2, 1]] stands for the symmetric matrix with 2 in both corners.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) cov[i][j] = c_[i][j];
  }
  void _dC(alglib::real_1d_array, int) override {
    // The full square is filled with one value, whichever parameter is asked for. A NaN entry
    // therefore spoils every derivative while the covariance stays usable.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) dcov[i][j] = d_;
  }

 private:
  alglib::real_2d_array c_;
  double d_;
};

// One sampling with its spectrum. The edges must number one more than pars, which holds the log10
// power of each bin, and sigma is the error of every sample.
struct PowerCase {
  const char* name;
  std::vector<double> times;
  double dt;
  std::vector<double> edges;
  std::vector<double> pars;
  double sigma;
};

std::vector<double> even_times(int n, double dt) {
  std::vector<double> t(n);
  for (int i = 0; i < n; ++i) t[i] = i * dt;
  return t;
}

// The repeated time in the second case produces a zero lag off the diagonal as well as on it.
std::vector<PowerCase> power_cases() {
  return {
      {"even, three bins", even_times(20, 1.0), 1.0, {0.05, 0.1, 0.2, 0.5}, {-0.3, 0.2, -1.0}, 0.4},
      {"uneven with a repeated time, two bins",
       {0.0, 0.4, 1.0, 1.0, 2.3, 3.0, 4.1, 6.0, 6.5, 8.0, 9.9, 12.0, 13.2, 15.0},
       0.5,
       {0.02, 0.15, 0.8},
       {0.5, -0.5},
       0.3},
      {"even, fine bin, one bin", even_times(12, 0.25), 0.25, {0.3, 1.5}, {-1.2}, 0.2},
  };
}

power_model build(const PowerCase& c) {
  const int n = static_cast<int>(c.times.size());
  return power_model(c.times, wiggly_values(n, 0.4), std::vector<double>(n, c.sigma), c.dt,
                     c.edges);
}

alglib::real_1d_array to_array(const std::vector<double>& v) {
  alglib::real_1d_array a;
  a.setcontent(static_cast<alglib::ae_int_t>(v.size()), v.data());
  return a;
}

TEST(Likelihood, OneSampleHasTheClosedForm) {
  alglib::real_2d_array c("[[2.5]]");
  fixed_cov_model m(c, alglib::real_1d_array("[1.5]"), 0.0);
  // With one sample the inverse is 1 / 2.5 and the determinant 2.5, so the terms are about 1.838 +
  // 0.9 + 0.916 and the result is about -1.827.
  const double expected = -0.5 * (std::log(2 * M_PI) + 1.5 * 1.5 / 2.5 + std::log(2.5));
  expect_close(m.loglikelihood(alglib::real_1d_array("[0]")), expected, kSameFormula);
}

TEST(Likelihood, CovarianceThatIsNotPositiveDefiniteGivesMinus1e20Silently) {
  // Read as a symmetric matrix this has determinant 1 - 4 = -3, so the Cholesky factorisation must
  // fail.
  fixed_cov_model m(alglib::real_2d_array("[[1, 0], [2, 1]]"), alglib::real_1d_array("[1, -1]"),
                    0.0);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const double l = m.loglikelihood(alglib::real_1d_array("[0]"));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(l, -1e20);
}

TEST(Likelihood, EvaluationWithGradientFailsWhenTheInverseCannotBeFormed) {
  // Positive definite, so the factorisation succeeds, but too ill-conditioned
  // for the solver, which hands back a zero inverse.
  fixed_cov_model m(alglib::real_2d_array("[[1, 0], [0, 1e-160]]"),
                    alglib::real_1d_array("[1, -1e-80]"), 1.0);
  const alglib::real_1d_array p("[0]");
  // The second sample contributes (1e-80)^2 / 1e-160 = 1, which keeps the plain value finite
  // although the matrix is nearly singular.
  EXPECT_TRUE(std::isfinite(m.loglikelihood(p)));
  double logL = 0.0;
  // The outputs start at zero, so the NaNs expected below can only have been written by the call.
  alglib::real_1d_array gradient("[0]");
  alglib::real_2d_array fisher("[[0]]");
  m.dlikelihood(p, logL, gradient, fisher);
  EXPECT_TRUE(std::isnan(logL));
  EXPECT_TRUE(std::isnan(gradient[0]));
  EXPECT_TRUE(std::isnan(fisher[0][0]));
}

TEST(Likelihood, EmptyDataVectorGivesMinus1e20) {
  alglib::real_2d_array c;
  alglib::real_1d_array x;
  fixed_cov_model m(c, x, 0.0);
  // No samples gives the same value as a failed factorisation, not the 0 that an empty sum would
  // suggest.
  EXPECT_EQ(m.loglikelihood(alglib::real_1d_array("[0]")), -1e20);
}

TEST(Likelihood, EvaluationsAgreeWithTheDenseProductForm) {
  for (const PowerCase& c : power_cases()) {
    SCOPED_TRACE(c.name);
    power_model m = build(c);
    const alglib::real_1d_array p = to_array(c.pars);
    const int np = m.npar;
    alglib::real_1d_array g, g_ref;
    alglib::real_2d_array f, f_ref;
    g.setlength(np);
    g_ref.setlength(np);
    f.setlength(np, np);
    f_ref.setlength(np, np);
    double logl = 0.0, logl_ref = 0.0;

    const double plain = m.loglikelihood(p);
    m.dlikelihood(p, logl, g, f);
    // The reference works on the same model object, so it runs after the results under test have
    // been stored.
    literal_dlikelihood(m, p, logl_ref, g_ref, f_ref);

    // Asking for the gradient must not change the value by even one bit; the dense reference is
    // only held to rounding.
    EXPECT_TRUE(same_bits(logl, plain)) << logl << " vs " << plain;
    expect_close(logl, logl_ref, kSameFormula);
    for (int i = 0; i < np; ++i) {
      expect_close(g[i], g_ref[i], kProductForm);
      for (int k = 0; k < np; ++k) {
        expect_close(f[i][k], f_ref[i][k], kProductForm);
        EXPECT_TRUE(same_bits(f[i][k], f[k][i])) << "(" << i << ", " << k << ")";
      }
    }
  }
}

TEST(Likelihood, GradientMatchesCentralDifferencesOfTheLogLikelihood) {
  for (const PowerCase& c : power_cases()) {
    SCOPED_TRACE(c.name);
    power_model m = build(c);
    const int np = m.npar;
    alglib::real_1d_array g;
    alglib::real_2d_array f;
    g.setlength(np);
    f.setlength(np, np);
    double logl;
    m.dlikelihood(to_array(c.pars), logl, g, f);
    for (int i = 0; i < np; ++i) {
      std::vector<double> up = c.pars, down = c.pars;
      up[i] += kFdStep;
      down[i] -= kFdStep;
      // Each parameter is moved alone, up and down by the same step, so the first error term
      // cancels.
      const double fd =
          (m.loglikelihood(to_array(up)) - m.loglikelihood(to_array(down))) / (2 * kFdStep);
      SCOPED_TRACE(i);
      expect_close(g[i], fd, kFdTol);
    }
  }
}

std::vector<double> numbers_of(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  // A token that does not start with a number makes stod throw, so this suits purely numeric rows
  // only. An empty line gives an empty vector.
  for (std::string tok; in >> tok;) v.push_back(std::stod(tok));
  return v;
}

TEST(SingleModelAscent, ConvergesAndPrintsTraceSummaryAndTable) {
  std::vector<double> times;
  for (int i = 0; i < 30; ++i) times.push_back(i + 0.1 * (i % 3));
  power_model m(times, wiggly_values(30, 0.4), std::vector<double>(30, 0.3), 1.0, {0.05, 0.2, 0.5});
  // The third entry lies beyond the model's two parameters and serves as a marker for writes past
  // the end.
  alglib::real_1d_array pars("[0, 0, 99]"), perr("[0, 0, 99]");
  testing::internal::CaptureStdout();
  m.optimize(pars, perr);
  const std::vector<std::string> out = lines_of(testing::internal::GetCapturedStdout());

  const std::string dashes(39, '-'), stars(39, '*');
  std::size_t s = 0;
  while (s < out.size() && out[s] != dashes) ++s;
  ASSERT_GE(s, 2u);
  // With s = 6 trace rows there are 17 lines: the summary runs from 6 to 10 and the table from 11
  // to 16.
  ASSERT_EQ(out.size(), s + 5 + 6);  // summary block, then a two-bin table
  for (std::size_t l = 0; l < s; ++l) {
    SCOPED_TRACE(out[l]);
    ASSERT_EQ(out[l].back(), ' ');
    const std::vector<double> v = numbers_of(out[l]);
    ASSERT_EQ(v.size(), 5u);  // it, dpmax, logL, two parameters
    EXPECT_EQ(v[0], l + 1.0);
    // The largest step must stay at or above 1e-3 in every row but the last, which shows that the
    // loop neither stops early nor runs on.
    EXPECT_EQ(v[1] < 1e-3, l + 1 == s);  // only the last pass stops
  }
  EXPECT_EQ(out[s + 4], dashes);
  EXPECT_EQ(out[s + 5], stars);
  EXPECT_EQ(out[s + 10], stars);
  // Only the model's npar entries are written.
  EXPECT_EQ(pars[2], 99.0);
  EXPECT_EQ(perr[2], 99.0);

  // At the fit the gradient vanishes on the scale of the errors, the errors
  // are the curvature errors, and the summary shows the fitted values.
  alglib::real_1d_array g;
  alglib::real_2d_array f;
  g.setlength(2);
  f.setlength(2, 2);
  double logl;
  m.dlikelihood(pars, logl, g, f);
  const double det = f[0][0] * f[1][1] - f[0][1] * f[1][0];
  const std::vector<double> shown = numbers_of(out[s + 1]);
  ASSERT_EQ(shown.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // The product is the change in log-likelihood, to first order, over one standard error.
    EXPECT_LT(std::fabs(g[i]) * perr[i], 1e-2);
    // For a 2 x 2 matrix the inverse has the opposite diagonal element over the determinant: entry
    // 0 uses f[1][1] and entry 1 uses f[0][0].
    expect_close(perr[i], std::sqrt(f[1 - i][1 - i] / det), 1e-2);
    expect_close(shown[i], pars[i], 1e-5);  // six significant digits
  }
}

TEST(SingleModelAscent, StepThatIsAllNaNEndsAfterOnePass) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The covariance is positive definite, with determinant 2 - 0.25 = 1.75, so only the derivatives
  // are NaN.
  fixed_cov_model m(alglib::real_2d_array("[[2, 0], [0.5, 1]]"), alglib::real_1d_array("[1, -1]"),
                    nan);
  alglib::real_1d_array pars("[0.5]"), perr("[0]");
  testing::internal::CaptureStdout();
  m.optimize(pars, perr);
  const std::vector<std::string> out = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_FALSE(out.empty());
  const std::vector<double> v = numbers_of(out[0]);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], 1.0);
  // The largest step is printed as -1e20, which lies below the 1e-3 limit, so the loop ends after
  // its first pass and the summary follows at once.
  EXPECT_EQ(v[1], -1e20);
  EXPECT_EQ(out[1], std::string(39, '-'));
}

}  // namespace
