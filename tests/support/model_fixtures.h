#ifndef TDSPEC_TESTS_MODEL_FIXTURES_H
#define TDSPEC_TESTS_MODEL_FIXTURES_H

// Small light curves, bin edges and a contract suite shared by the tests of
// the power-spectrum, lag and joint models.
//
// The contract suite (ModelContract) runs over "case" types, each of which
// names a model and supplies, independently of the model's code, the dense
// formula of its covariance and derivatives from the kernels it holds:
//   using Model = ...;
//   static Model build();                    // the model under test
//   static alglib::real_1d_array pars();     // a parameter vector in its layout
//   static double cov(const Model&, const alglib::real_1d_array& pars, int i, int l);
//   static double dcov(const Model&, const alglib::real_1d_array& pars, int j, int i, int l);
// A test file instantiates the suite over its cases with
//   INSTANTIATE_TYPED_TEST_SUITE_P(Name, ModelContract, ::testing::Types<...>);

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "models/lcurve.h"
#include "models/mod.h"
#include "support/expect_close.h"

namespace fixtures {

constexpr double kLn10 = 2.302585092994045684;
constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

// The same sums of kernel terms as the model, taken in another order.
constexpr double kSameSum = 1e-12;
// Absolute floor for elements that cancel towards zero; the fixtures'
// covariances are of order 1 to 10.
constexpr double kSameSumFloor = 1e-12;
// Central differences with steps of 1e-5 (relative): truncation error
// ~1e-10 and rounding ~1e-9 against gradients of order 1 to 100.
constexpr double kCentralDifference = 1e-6;
constexpr double kRelativeStep = 1e-5;
// Fills matrices before an evaluation, to see which elements it writes.
constexpr double kSentinel = -777.25;

// One light curve as plain vectors: times, values, 1-sigma errors.
struct CurveData {
  std::vector<double> t, v, e;
  double dt;
};

// Fixed pseudo-random sequence in [-0.5, 0.5) (linear congruential).
inline double next_noise(unsigned& state) {
  state = state * 1664525u + 1013904223u;
  return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
}

// A sinusoid plus fixed noise, sampled at the given (uneven) times, with
// errors from 0.4 to 0.6 so that the noise keeps the covariance well
// conditioned.
inline CurveData make_curve(const std::vector<double>& times, double level, double amplitude,
                            double phase, unsigned seed, double dt) {
  CurveData c;
  c.t = times;
  c.dt = dt;
  unsigned state = seed;
  for (std::size_t i = 0; i < times.size(); ++i) {
    c.v.push_back(level + amplitude * std::sin(kTwoPi * 0.07 * times[i] + phase) +
                  next_noise(state));
    c.e.push_back(0.4 + 0.1 * static_cast<double>(i % 3));
  }
  return c;
}

// Sample times k + k / gap_every * skip for k in [0, count): a regular grid
// of unit spacing with gaps, so that time differences take the values 0, dt
// and others.
inline std::vector<double> gapped_times(int count, int gap_every, int skip) {
  std::vector<double> t;
  for (int k = 0; k < count; ++k) t.push_back(k + (k / gap_every) * skip);
  return t;
}

// First curve of a pair: 40 samples, dt = 1, a gap after every third. With
// the second curve the pair has more samples than one 32 x 32 tile.
inline CurveData first_curve() {
  return make_curve(gapped_times(40, 3, 1), 5.0, 2.0, 0.0, 11u, 1.0);
}

// Second curve: 31 samples at partly other times. Its dt (0.5) must not be
// read by the pair models.
inline CurveData second_curve() {
  return make_curve(gapped_times(31, 5, 2), 3.0, 1.5, -0.8, 29u, 0.5);
}

inline alglib::real_1d_array vec(std::initializer_list<double> values) {
  alglib::real_1d_array a;
  a.setlength(static_cast<alglib::ae_int_t>(values.size()));
  int i = 0;
  for (double v : values) a[i++] = v;
  return a;
}

inline alglib::real_1d_array vec(const std::vector<double>& values) {
  alglib::real_1d_array a;
  a.setlength(static_cast<alglib::ae_int_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) a[static_cast<int>(i)] = values[i];
  return a;
}

inline lcurve to_lcurve(const CurveData& c) {
  alglib::real_1d_array t = vec(c.t), v = vec(c.v), e = vec(c.e);
  return lcurve(t, v, e, c.dt);
}

// Three bins below the Nyquist frequency of dt = 1.
inline alglib::real_1d_array bin_edges() { return vec({0.02, 0.08, 0.2, 0.45}); }
constexpr int kBins = 3;

// Noise variance of joint sample i of the pair (c1's samples, then c2's).
inline double pair_noise(const CurveData& c1, const CurveData& c2, int i) {
  const int n1 = static_cast<int>(c1.e.size());
  const double e = i < n1 ? c1.e[i] : c2.e[i - n1];
  return e * e;
}

// Checks the pair layout: c1's samples at [0, n1), c2's at [n1, n), each
// curve minus its own mean; squared errors; times; dt of the first curve.
inline void expect_pair_layout(const mod& m, const CurveData& c1, const CurveData& c2) {
  const int n1 = static_cast<int>(c1.t.size());
  const int n2 = static_cast<int>(c2.t.size());
  ASSERT_EQ(m.n, n1 + n2);
  EXPECT_EQ(m.dt, c1.dt);
  double mean1 = 0.0, mean2 = 0.0;
  for (double v : c1.v) mean1 += v / n1;
  for (double v : c2.v) mean2 += v / n2;
  for (int i = 0; i < m.n; ++i) {
    SCOPED_TRACE("sample " + std::to_string(i));
    const bool first = i < n1;
    const CurveData& c = first ? c1 : c2;
    const int s = first ? i : i - n1;
    expect_close(m.x[i], c.v[s] - (first ? mean1 : mean2), kSameSum, kSameSumFloor);
    EXPECT_EQ(m.sig2[i], c.e[s] * c.e[s]);
    EXPECT_EQ(m.t[i], c.t[s]);
  }
}

inline void fill(alglib::real_2d_array& a, double value) {
  for (int i = 0; i < a.rows(); ++i) std::fill(a[i], a[i] + a.cols(), value);
}

inline bool same_bits(const alglib::real_1d_array& a, const alglib::real_1d_array& b) {
  if (a.length() != b.length()) return false;
  for (int i = 0; i < a.length(); ++i) {
    if (!(a[i] == b[i] || (std::isnan(a[i]) && std::isnan(b[i])))) return false;
  }
  return true;
}

// Standard output of one print_pars call.
template <class Model>
std::string capture_table(Model& m, alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  ::testing::internal::CaptureStdout();
  m.print_pars(pars, perr);
  std::fflush(stdout);
  return ::testing::internal::GetCapturedStdout();
}

inline int count_lines(const std::string& text, const std::string& line) {
  std::istringstream in(text);
  int count = 0;
  for (std::string l; std::getline(in, l);) count += l == line ? 1 : 0;
  return count;
}

inline std::string value_line(double value, double error) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%3.3e %3.3e", value, error);
  return buf;
}

// One row of an ascent-step table: every component of dpar set to step on
// pass it; afterwards dpar holds clamped and every parameter (from 0) has
// moved by increment.
struct StepRow {
  mod* model;
  const char* name;
  int it;
  double step;
  double clamped;
  double increment;
};

template <std::size_t N>
void expect_steps(const StepRow (&rows)[N]) {
  for (const StepRow& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " pass " + std::to_string(r.it) + " step " +
                 std::to_string(r.step));
    alglib::real_1d_array dpar, pars;
    dpar.setlength(r.model->npar);
    pars.setlength(r.model->npar);
    for (int i = 0; i < r.model->npar; ++i) {
      dpar[i] = r.step;
      pars[i] = 0.0;
    }
    r.model->step_pars(r.it, dpar, pars);
    for (int i = 0; i < r.model->npar; ++i) {
      expect_close(dpar[i], r.clamped, 0.0);
      expect_close(pars[i], r.increment, 0.0);
    }
  }
}

}  // namespace fixtures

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
