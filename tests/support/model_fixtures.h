#ifndef TDSPEC_TESTS_MODEL_FIXTURES_H
#define TDSPEC_TESTS_MODEL_FIXTURES_H

// Small light curves, bin edges and checks shared by the tests of the
// power-spectrum, lag and joint models (their common contract suite is in
// model_contract.h).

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
#include "support/arrays.h"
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

using ::vec;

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

using ::same_bits;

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

#endif
