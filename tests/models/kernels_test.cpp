#include <gtest/gtest.h>
#include <integration.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "models/mod.h"
#include "support/arrays.h"
#include "support/expect_close.h"
#include "support/literal_kernels.h"

namespace {

// Closed form against adaptive Gauss-Kronrod quadrature of the integrand.
constexpr double kQuadratureTol = 1e-8;
// The expected kernel values are given to ten significant digits.
constexpr double kTenDigits = 1e-9;
// The same kernel through another branch or its mirror: rounding only, at
// the scale of the terms that cancel in the closed forms.
constexpr double kRounding = 1e-12;

// A bare model over the given times, ready for _CSfq.
mod bare_model(const std::vector<double>& times, double dt) {
  mod m;
  m.n = static_cast<int>(times.size());
  m.dt = dt;
  m.t.setcontent(m.n, times.data());
  return m;
}

struct KernelValue {
  double cos;
  double sin;
};

// K and S of the interval [f0, f1] at lag tau, from a two-sample model with
// times 0 and tau.
KernelValue kernel_at(double tau, double dt, double f0, double f1) {
  mod m = bare_model({0.0, tau}, dt);
  std::vector<alglib::real_2d_array> c(1), s(1);
  c[0].setlength(2, 2);
  s[0].setlength(2, 2);
  alglib::real_1d_array fq;
  fq.setlength(2);
  fq[0] = f0;
  fq[1] = f1;
  m._CSfq(fq, c, s);
  return {c[0][0][1], s[0][0][1]};
}

struct Integrand {
  double dt;
  double tau;
  bool sine;
};

void kernel_integrand(double f, double, double, double& y, void* ptr) {
  const Integrand& in = *static_cast<Integrand*>(ptr);
  const double pi = 3.141592653589793;
  const double u = pi * f * in.dt;
  const double response = std::pow(std::sin(u) / u, 2);
  const double phase = 2 * pi * f * in.tau;
  y = response * (in.sine ? std::sin(phase) : std::cos(phase));
}

double integrate(Integrand in, double f0, double f1) {
  alglib::autogkstate state;
  alglib::autogkreport rep;
  double v;
  alglib::autogksmooth(f0, f1, state);
  alglib::autogkintegrate(state, kernel_integrand, &in);
  alglib::autogkresults(state, v, rep);
  return v;
}

// Integral of the envelope (sin(pi f dt) / (pi f dt))^2: the scale of both
// kernels, used as the absolute floor where a kernel cancels to near zero.
double envelope(double dt, double f0, double f1) { return integrate({dt, 0.0, false}, f0, f1); }

// Integral of the kernel integrand over [f0, f1] in long double: Gauss-Legendre
// with kNodes nodes on panels short enough for the oscillation of
// cos(2 pi f tau). Accurate far beyond double, so a difference from it is the
// kernel's own error.
long double precise_integral(Integrand in, double f0, double f1) {
  constexpr int kNodes = 24;
  const long double pi = 3.141592653589793238462643383279502884L;
  static const std::vector<std::pair<long double, long double>> rule = [pi] {
    std::vector<std::pair<long double, long double>> r;
    for (int i = 0; i < kNodes; ++i) {
      // Newton on the Legendre polynomial P_kNodes from the usual guess.
      long double x = std::cos(pi * (i + 0.75L) / (kNodes + 0.5L)), dp = 1;
      for (int it = 0; it < 100; ++it) {
        long double p0 = 1, p1 = x;
        for (int k = 2; k <= kNodes; ++k) {
          const long double p2 = ((2 * k - 1) * x * p1 - (k - 1) * p0) / k;
          p0 = p1;
          p1 = p2;
        }
        dp = kNodes * (x * p1 - p0) / (x * x - 1);
        const long double dx = p1 / dp;
        x -= dx;
        if (std::fabs(dx) < 1e-21L) break;
      }
      r.push_back({x, 2 / ((1 - x * x) * dp * dp)});
    }
    return r;
  }();
  const long double a = f0, b = f1;
  const long double turns = (b - a) * (std::fabs(static_cast<long double>(in.tau)) + in.dt);
  const int panels = 8 + static_cast<int>(4 * turns);
  const long double h = (b - a) / panels;
  long double sum = 0;
  for (int p = 0; p < panels; ++p) {
    const long double mid = a + (p + 0.5L) * h;
    long double panel = 0;
    for (const auto& node : rule) {
      const long double f = mid + 0.5L * h * node.first;
      const long double u = pi * f * in.dt;
      const long double response = std::pow(std::sin(u) / u, 2);
      const long double phase = 2 * pi * f * in.tau;
      panel += node.second * response * (in.sine ? std::sin(phase) : std::cos(phase));
    }
    sum += 0.5L * h * panel;
  }
  return sum;
}

TEST(Kernels, MatchTheTabulatedValuesForUnitBinAndOneInterval) {
  struct Case {
    double tau, cos, sin;
  };
  const Case cases[] = {
      {0.0, 0.1416353952, 0.0},
      {1.0, 0.09745831314, 0.09554621125},
      {-1.0, 0.09745831314, -0.09554621125},
      {2.5, -0.0397853942, 0.1038908587},
      {-2.5, -0.0397853942, -0.1038908587},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tau);
    const KernelValue k = kernel_at(c.tau, 1.0, 0.05, 0.2);
    expect_close(k.cos, c.cos, kTenDigits);
    expect_close(k.sin, c.sin, kTenDigits);
  }
}

TEST(Kernels, ClosedFormsEqualTheDefiningIntegrals) {
  struct Case {
    double dt, f0, f1;
  };
  const Case intervals[] = {
      {1.0, 0.05, 0.2}, {1.0, 0.001, 0.01}, {0.1, 0.3, 4.0}, {2.0, 0.2, 0.25}};
  const double lags_in_bins[] = {0.0, 1.0, -1.0, 0.5, -0.7, 2.5, -3.0, 13.1};
  for (const Case& c : intervals) {
    const double floor = kQuadratureTol * envelope(c.dt, c.f0, c.f1);
    for (double lag : lags_in_bins) {
      const double tau = lag * c.dt;
      SCOPED_TRACE(testing::Message()
                   << "dt " << c.dt << " [" << c.f0 << ", " << c.f1 << "] tau " << tau);
      const KernelValue k = kernel_at(tau, c.dt, c.f0, c.f1);
      expect_close(k.cos, integrate({c.dt, tau, false}, c.f0, c.f1), kQuadratureTol, floor);
      expect_close(k.sin, integrate({c.dt, tau, true}, c.f0, c.f1), kQuadratureTol, floor);
    }
  }
}

// Where 2 pi f dt is small the closed forms cancel; the low edges take a
// series instead. Intervals from far below the switch (both edges on the
// series, also for lags of many bins) to across it (a closed-form edge above
// a series edge) and a wide bin from 1e-9 / dt up.
TEST(Kernels, StayAccurateAtLowFrequencyAgainstLongDoubleQuadrature) {
  // Kernel against a quadrature good to far better than double: 1e-12 of
  // the kernel's scale, its integral at tau = 0.
  constexpr double kLowFrequencyTol = 1e-12;
  struct Case {
    double f0_dt, f1_dt;
    std::vector<double> lags_in_bins;
  };
  const std::vector<double> near = {0.0, 1.0, -1.0, 0.5, -0.7, 2.5, 10.3, -100.7};
  const std::vector<double> far = {0.0, 1.0, -0.7, 2.5, 1000.1, -10000.9, 100000.3};
  const Case cases[] = {
      {1e-10, 1e-9, far}, {1e-8, 1e-7, far},  {1e-7, 1e-6, far}, {1e-5, 1e-4, far},
      {1e-3, 1e-2, far},  {2e-3, 2e-2, near}, {1e-9, 0.3, near},
  };
  for (double dt : {1.0, 0.1}) {
    for (const Case& c : cases) {
      const double f0 = c.f0_dt / dt, f1 = c.f1_dt / dt;
      const double scale = static_cast<double>(precise_integral({dt, 0.0, false}, f0, f1));
      for (double lag : c.lags_in_bins) {
        const double tau = lag * dt;
        SCOPED_TRACE(testing::Message()
                     << "dt " << dt << " [" << f0 << ", " << f1 << "] tau " << tau);
        const KernelValue k = kernel_at(tau, dt, f0, f1);
        const long double cos_ref = precise_integral({dt, tau, false}, f0, f1);
        const long double sin_ref = precise_integral({dt, tau, true}, f0, f1);
        EXPECT_LE(std::fabs(k.cos - cos_ref), kLowFrequencyTol * scale) << k.cos;
        EXPECT_LE(std::fabs(k.sin - sin_ref), kLowFrequencyTol * scale) << k.sin;
      }
    }
  }
}

TEST(Kernels, CosineIsSymmetricAndSineAntisymmetricWithZeroDiagonal) {
  const std::vector<double> times = {0.0, 0.3, 1.0, 1.0, 2.0, 3.7, 4.0, 9.25};
  mod m = bare_model(times, 1.0);
  m.x.setlength(m.n);
  for (int i = 0; i < m.n; ++i) m.x[i] = 0.0;
  m.init(alglib::real_1d_array("[0.02, 0.1, 0.45]"), 2);
  for (int k = 0; k < m.nfq; ++k) {
    for (int i = 0; i < m.n; ++i) {
      EXPECT_EQ(m.sin_kern[k][i][i], 0.0);
      for (int j = 0; j < m.n; ++j) {
        SCOPED_TRACE(testing::Message() << "bin " << k << " (" << i << ", " << j << ")");
        expect_close(m.cos_kern[k][j][i], m.cos_kern[k][i][j], kRounding, kRounding);
        expect_close(m.sin_kern[k][j][i], -m.sin_kern[k][i][j], kRounding, kRounding);
      }
    }
  }
  // Two samples at the same time take the tau = 0 case.
  EXPECT_EQ(m.sin_kern[0][2][3], 0.0);
  EXPECT_EQ(m.cos_kern[0][2][3], m.cos_kern[0][2][2]);
}

TEST(Kernels, StaySymmetricAndSmallForLagsBeyondTheSineIntegralSignLimit) {
  // 2 pi x 5.0 x 5e7 exceeds 1e9, where the library stops giving Si the sign
  // of a negative argument; the kernels of the decade above a bin at 0.5
  // must still be symmetric (cosine), antisymmetric (sine) and tiny.
  mod m = bare_model({0.0, 5e7}, 1.0);
  std::vector<alglib::real_2d_array> c(1), s(1);
  c[0].setlength(2, 2);
  s[0].setlength(2, 2);
  m._CSfq(alglib::real_1d_array("[0.5, 5.0]"), c, s);
  // Far lags are a tiny difference of large closed-form terms: only their
  // scale against the zero-lag value is meaningful.
  constexpr double kFarLagScale = 1e-6;
  const double zero_lag = c[0][0][0];
  expect_close(c[0][1][0], c[0][0][1], kRounding, kRounding * zero_lag);
  expect_close(s[0][1][0], -s[0][0][1], kRounding, kRounding * zero_lag);
  EXPECT_LT(std::fabs(c[0][0][1]), kFarLagScale * zero_lag);
  EXPECT_LT(std::fabs(s[0][0][1]), kFarLagScale * zero_lag);
}

TEST(Kernels, LagOffByRoundingFromOneBinAgreesWithTheOneBinCase) {
  mod m = bare_model({0.2, 0.3}, 0.1);
  ASSERT_NE(m.t[1] - m.t[0], m.dt);  // 0.09999999999999998: the general case
  std::vector<alglib::real_2d_array> c(1), s(1);
  c[0].setlength(2, 2);
  s[0].setlength(2, 2);
  m._CSfq(alglib::real_1d_array("[0.5, 3.0]"), c, s);
  const KernelValue exact = kernel_at(0.1, 0.1, 0.5, 3.0);
  expect_close(c[0][0][1], exact.cos, kRounding);
  expect_close(s[0][0][1], exact.sin, kRounding);
  expect_close(s[0][1][0], -exact.sin, kRounding);
}

TEST(Kernels, EqualBitForBitTheElementByElementFormula) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<double> times;
    double dt;
  };
  std::vector<double> even, even_offset, long_gapped;
  for (int i = 0; i < 24; ++i) {
    even.push_back(0.5 * i);
    even_offset.push_back(1000.3 + 0.1 * i);  // lags that are equal only up to rounding
  }
  // Enough rows for the build to split them into blocks, which share lags.
  for (int i = 0; i < 150; ++i) long_gapped.push_back(i < 100 ? i : i + 7.5);
  long_gapped[140] = nan;
  const Case cases[] = {
      {"even", even, 0.5},
      {"even, offset", even_offset, 0.1},
      {"uneven, repeated time, signed zeros, NaN",
       {0.0, -0.0, 0.7, 1.0, 1.0, 2.0, 3.1, nan, 5.5, 6.5, 11.0},
       1.0},
      {"150 samples, a gap, NaN in a late row", long_gapped, 1.0},
  };
  const alglib::real_1d_array edges("[0.01, 0.05, 0.2, 0.49]");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mod m = bare_model(c.times, c.dt);
    std::vector<alglib::real_2d_array> cf(3), sf(3), cr(3), sr(3);
    for (int k = 0; k < 3; ++k) {
      cf[k].setlength(m.n, m.n);
      sf[k].setlength(m.n, m.n);
      cr[k].setlength(m.n, m.n);
      sr[k].setlength(m.n, m.n);
    }
    m._CSfq(edges, cf, sf);
    literal_kernels(m.n, m.dt, m.t, edges, cr, sr);
    int differing = 0;
    for (int k = 0; k < 3; ++k)
      for (int i = 0; i < m.n; ++i)
        for (int j = 0; j < m.n; ++j)
          if (!same_bits(cf[k][i][j], cr[k][i][j]) || !same_bits(sf[k][i][j], sr[k][i][j]))
            ++differing;
    EXPECT_EQ(differing, 0);
  }
}

TEST(Kernels, InitBuildsTheKernelsThatTheModelsRead) {
  const std::vector<double> times = {0.0, 1.0, 2.5, 3.0};
  const alglib::real_1d_array edges("[0.05, 0.2]");
  const double low[] = {0.05 * 0.1, 0.05};
  const double high[] = {0.2, 0.2 * 10.0};
  // Parameters per bin: 1 power spectrum, 2 lag, 4 joint. Power spectra read
  // no sine kernel, the joint model no extension kernel, only the lag model
  // the extension sine kernels; no model reads the middle extension interval.
  struct Case {
    int m;
    bool sine, ext, ext_sine;
  };
  for (const Case& c :
       {Case{1, false, true, false}, Case{2, true, true, true}, Case{4, true, false, false}}) {
    SCOPED_TRACE(c.m);
    mod m = bare_model(times, 1.0);
    m.init(edges, c.m);
    EXPECT_EQ(m.nfq, 1);
    EXPECT_EQ(m.npar, c.m);
    EXPECT_EQ(m.low_fac, 2.0);
    EXPECT_EQ(m.high_fac, 0.5);
    ASSERT_EQ(m.cos_kern.size(), 1u);
    ASSERT_EQ(m.sin_kern.size(), c.sine ? 1u : 0u);
    ASSERT_EQ(m.ext_cos_kern.size(), 3u);
    ASSERT_EQ(m.ext_sin_kern.size(), 3u);
    EXPECT_EQ(m.ext_cos_kern[1].rows(), 0);
    EXPECT_EQ(m.ext_sin_kern[1].rows(), 0);
    EXPECT_TRUE(m.cinv_dc.empty());
    for (int e : {0, 2}) {
      EXPECT_EQ(m.ext_cos_kern[e].rows(), c.ext ? 4 : 0);
      EXPECT_EQ(m.ext_sin_kern[e].rows(), c.ext_sine ? 4 : 0);
    }
    for (int i = 0; i < m.n; ++i) {
      for (int j = 0; j < m.n; ++j) {
        SCOPED_TRACE(testing::Message() << "(" << i << ", " << j << ")");
        const double tau = times[j] - times[i];
        const KernelValue kl = kernel_at(tau, 1.0, low[0], low[1]);
        const KernelValue kh = kernel_at(tau, 1.0, high[0], high[1]);
        if (c.ext) {
          EXPECT_EQ(m.ext_cos_kern[0][i][j], kl.cos);
          EXPECT_EQ(m.ext_cos_kern[2][i][j], kh.cos);
        }
        if (c.ext_sine) {
          EXPECT_EQ(m.ext_sin_kern[0][i][j], kl.sin);
          EXPECT_EQ(m.ext_sin_kern[2][i][j], kh.sin);
        }
      }
    }
  }
}

}  // namespace
