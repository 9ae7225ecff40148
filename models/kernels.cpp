#include <specialfunctions.h>

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "models/kernel_series.h"
#include "models/math_constants.h"
#include "models/mod.h"
#include "models/parallel.h"

namespace {

// Rows of a kernel block that one thread fills: enough that a block's
// distinct lags (about n + kLagRows on an even grid) are few next to its
// kLagRows n elements, few enough that the blocks spread over the CPUs.
constexpr int kLagRows = 64;

// Weights of the extension terms: the decade below the first bin counts
// twice, the decade above the last bin half.
constexpr double kLowFac = 2.0;
constexpr double kHighFac = 0.5;

// Si and Ci of x, Si odd and Ci even. The library works on |x| but gives Si
// the sign of x only up to |x| = 1e9, which long lags at high edges exceed
// (2 pi x 10 fqL[nfq] x |tau|); so the sign is restored here for every x.
void si_ci(double x, double& si, double& ci) {
  alglib::sinecosineintegrals(std::fabs(x), si, ci);
  if (x < 0) si = -si;
}

enum class LagCase { kZero, kOneBin, kGeneral };

LagCase lag_case(double tau, double dt) {
  if (tau == 0) return LagCase::kZero;
  if (std::fabs(tau) == dt) return LagCase::kOneBin;
  return LagCase::kGeneral;
}

// Antiderivatives in f of the cosine and sine kernels at one edge
// (f, w = 2 pi f) for the lag tau, by the case that lag_case picked with
// exact comparisons.
kernel_pair antiderivative(LagCase lc, double tau, double dt, double a, double f, double w) {
  kernel_pair h{0.0, 0.0};
  double si, ci;
  switch (lc) {
    case LagCase::kZero: {
      const double wd = w * dt;
      si_ci(wd, si, ci);
      h.c = (std::cos(wd) - 1) / (2 * f) + a * si;
      break;
    }
    case LagCase::kOneBin: {
      const double half = w * 0.5 * dt;
      const double wd = w * dt;
      const double w2d = (w + w) * dt;
      double si2, ci2;
      si_ci(wd, si, ci);
      si_ci(w2d, si2, ci2);
      h.c = -std::pow(std::sin(half), 2.0) * std::cos(wd) / f + a * (si2 - si);
      h.s = -2 * std::cos(half) * std::pow(std::sin(half), 3.0) / f + a * (ci - ci2);
      break;
    }
    case LagCase::kGeneral: {
      const double tp = dt + tau;
      const double tm = dt - tau;
      double si_t, ci_t, si_p, ci_p, si_m, ci_m;
      si_ci(w * tau, si_t, ci_t);
      si_ci(w * tm, si_m, ci_m);
      si_ci(w * tp, si_p, ci_p);
      h.c = (std::cos(w * tm) + std::cos(w * tp) - 2 * std::cos(w * tau)) / (4 * f) +
            kHalfPi * (tp * si_p + tm * si_m - 2 * tau * si_t);
      h.s = (std::sin(w * tp) - std::sin(w * tm) - 2 * std::sin(w * tau)) / (4 * f) +
            kHalfPi * (tm * ci_m + 2 * tau * ci_t - tp * ci_p);
      break;
    }
  }
  return h;
}

void size_all(std::vector<alglib::real_2d_array>& v, int n) {
  for (auto& m : v) m.setlength(n, n);
}

// A kernel entry is built when it is sized n x n; the others are skipped.
bool wanted(const std::vector<alglib::real_2d_array>& v, int k, int n) {
  return k < static_cast<int>(v.size()) && v[k].rows() == n && v[k].cols() == n;
}

// Taylor coefficients of (sin u / u)^2 = sum over k of kResponse[k] u^(2k),
// (-1)^k 2^(2k+1) / (2k+2)!. With u = w dt / 2 below kSeriesBelow / 2 the
// first term left out, 2 / 467775 u^10, is below 5e-19.
constexpr int kSeriesTerms = 5;
constexpr double kResponse[kSeriesTerms] = {1.0, -1.0 / 3.0, 2.0 / 45.0, -1.0 / 315.0,
                                            2.0 / 14175.0};
constexpr int kMoments = 2 * kSeriesTerms - 1;
// Up to this |x| the moments come from the Taylor series of cos(x v) and
// sin(x v), whose terms then stay below 1 and fall below 1e-18 of the sum
// within kTaylorTerms terms; beyond it, integration by parts, whose error
// grows like n! / x^n only in moments that the response weights by
// (dt / tau)^n.
constexpr double kTaylorBelow = 1.0;
constexpr int kTaylorTerms = 10;

// C[n] = integral over v from 0 to 1 of v^n cos(x v), S[n] the same with
// sin(x v), for n < kMoments.
void moments(double x, double* C, double* S) {
  if (std::fabs(x) <= kTaylorBelow) {
    for (int n = 0; n < kMoments; ++n) C[n] = S[n] = 0.0;
    double t = 1.0;  // (-1)^j x^(2j) / (2j)!
    for (int j = 0; j < kTaylorTerms; ++j) {
      const double ts = t * x / (2 * j + 1);  // (-1)^j x^(2j+1) / (2j+1)!
      for (int n = 0; n < kMoments; ++n) {
        C[n] += t / (n + 2 * j + 1);
        S[n] += ts / (n + 2 * j + 2);
      }
      t *= -x * x / ((2 * j + 1) * (2 * j + 2));
    }
    return;
  }
  const double sx = std::sin(x);
  const double cx = std::cos(x);
  C[0] = sx / x;
  S[0] = (1 - cx) / x;
  for (int n = 1; n < kMoments; ++n) {
    C[n] = (sx - n * S[n - 1]) / x;
    S[n] = (n * C[n - 1] - cx) / x;
  }
}

// x ln|x|, 0 at x = 0.
double x_log_x(double x) { return x == 0 ? 0.0 : x * std::log(std::fabs(x)); }

// Kernel of [0, f] from an edge's value h: the series gives it directly; a
// closed form loses its constant of integration and is scaled by N (signed
// for the sine kernel in the one-bin case).
double from_zero(double h, bool series, double constant, double scale) {
  return series ? h : (h - constant) * scale;
}

// Kernel of [f0, f1] from the edge values. Two closed forms keep their
// difference as it always was; a series edge works from 0, so a closed form
// against it drops its constant first.
double interval_of(double h0, double h1, bool series0, bool series1, double constant,
                   double scale) {
  if (!series0 && !series1) return (h1 - h0) * scale;
  return from_zero(h1, series1, constant, scale) - from_zero(h0, series0, constant, scale);
}

}  // namespace

kernel_pair kernel_from_zero(double tau, double dt, double f, double w) {
  double C[kMoments], S[kMoments];
  moments(w * tau, C, S);
  // f sum over k of kResponse[k] (w dt / 2)^(2k) times the moments of
  // order 2k: the integrand's series, with f' = f v, integrated over v.
  const double half = w * 0.5 * dt;
  const double z = half * half;
  double c = 0.0, s = 0.0;
  for (int k = kSeriesTerms - 1; k >= 0; --k) {
    c = c * z + kResponse[k] * C[2 * k];
    s = s * z + kResponse[k] * S[2 * k];
  }
  return {f * c, f * s};
}

double sine_constant(double tau, double dt) {
  const double r = tau / dt;
  double c;
  if (std::fabs(r) <= 1.0) {
    c = x_log_x(1 - r) + 2 * x_log_x(r) - x_log_x(1 + r);
  } else {
    // The logarithms of |tau| cancel between the three terms; what is left
    // is of order dt / tau and is formed without that cancellation.
    const double q = 1 / r;
    c = -r * std::log1p(-q * q) - 2 * std::atanh(q);
  }
  return kHalfPi * dt * c;
}

namespace {

// The edges of one call of _CSfq, and what each needs: w = 2 pi f, and
// whether its value comes from the series from 0 (small w dt) instead of the
// closed-form antiderivative H.
struct edge_set {
  edge_set(const alglib::real_1d_array& fq_in, double dt_in)
      : L(static_cast<int>(fq_in.length())),
        dt(dt_in),
        a(kPi * dt_in),
        N(1 / (a * a)),
        fq(fq_in.getcontent(), fq_in.getcontent() + L),
        w(L),
        series(L) {
    for (int k = 0; k < L; ++k) w[k] = kTwoPi * fq[k];
    for (int e = 0; e < L; ++e) series[e] = w[e] * dt < kSeriesBelow;
  }
  int L;
  double dt;
  double a;  // pi dt
  double N;  // 1 / (pi dt)^2
  std::vector<double> fq, w;
  std::vector<char> series;
};

// Kernel element values of one lag tau for every interval [fq[k], fq[k+1]]:
// N (H(f1) - H(f0)), the sine one scaled by the sign of tau in the one-bin
// case. Holds its own buffers, one per thread.
class lag_elements {
 public:
  explicit lag_elements(const edge_set& e)
      : cval(e.L > 1 ? e.L - 1 : 0), sval(cval.size()), e_(e), h_(e.L) {}

  std::vector<double> cval, sval;  // per interval, from the last evaluate

  void evaluate(double tau) {
    const int L = e_.L;
    const LagCase lc = lag_case(tau, e_.dt);
    const double sfac = (lc == LagCase::kOneBin) ? std::fabs(tau) * e_.N / tau : e_.N;
    bool any_series = false;
    for (int k = 0; k < L; ++k) {
      if (e_.series[k]) {
        h_[k] = kernel_from_zero(tau, e_.dt, e_.fq[k], e_.w[k]);
        any_series = true;
      } else {
        h_[k] = antiderivative(lc, tau, e_.dt, e_.a, e_.fq[k], e_.w[k]);
      }
    }
    // The one-bin sine antiderivative is that of |tau|, signed by sfac.
    const double s_constant =
        any_series && lc != LagCase::kZero
            ? sine_constant(lc == LagCase::kOneBin ? std::fabs(tau) : tau, e_.dt)
            : 0.0;
    for (int k = 0; k + 1 < L; ++k) {
      const bool s0 = e_.series[k], s1 = e_.series[k + 1];
      cval[k] = interval_of(h_[k].c, h_[k + 1].c, s0, s1, 0.0, e_.N);
      sval[k] = (lc == LagCase::kZero)
                    ? 0.0
                    : interval_of(h_[k].s, h_[k + 1].s, s0, s1, s_constant, sfac);
    }
  }

 private:
  const edge_set& e_;
  std::vector<kernel_pair> h_;
};

// The kernels of one call and which of them it builds.
struct kernel_targets {
  std::vector<alglib::real_2d_array>& cosk;
  std::vector<alglib::real_2d_array>& sink;
  std::vector<char> want_c, want_s;

  void store(const lag_elements& v, int i, int j) const {
    for (std::size_t k = 0; k < want_c.size(); ++k) {
      if (want_c[k]) cosk[k][i][j] = v.cval[k];
      if (want_s[k]) sink[k][i][j] = v.sval[k];
    }
  }
};

// Rows [i0, i1) of every wanted kernel over the n times t. The kernels depend
// on a pair only through tau = t[j] - t[i], and on an evenly sampled curve only
// about 2n of the n^2 lags differ: Si and Ci are evaluated once per distinct
// lag of these rows and edge. Lags are grouped by exact equality, so every
// element gets the bits of its own evaluation (0 and -0 share the tau = 0
// case, which does not read the sign). A NaN lag equals nothing and is
// evaluated on its own.
void fill_rows(const edge_set& edges, const double* t, int n, int i0, int i1,
               const kernel_targets& out) {
  lag_elements values(edges);
  struct Lag {
    double tau;
    std::size_t index;  // i n + j
  };
  std::vector<Lag> lags;
  lags.reserve(static_cast<std::size_t>(i1 - i0) * static_cast<std::size_t>(n));
  for (int i = i0; i < i1; ++i) {
    for (int j = 0; j < n; ++j) {
      const double tau = t[j] - t[i];
      if (std::isnan(tau)) {
        values.evaluate(tau);
        out.store(values, i, j);
      } else {
        lags.push_back({tau, static_cast<std::size_t>(i) * n + j});
      }
    }
  }
  std::sort(lags.begin(), lags.end(), [](const Lag& l, const Lag& r) { return l.tau < r.tau; });
  const std::size_t un = static_cast<std::size_t>(n);
  for (std::size_t g = 0; g < lags.size();) {
    const double tau = lags[g].tau;
    values.evaluate(tau);
    for (; g < lags.size() && lags[g].tau == tau; ++g) {
      out.store(values, static_cast<int>(lags[g].index / un), static_cast<int>(lags[g].index % un));
    }
  }
}

}  // namespace

kernel_set kernels_read(int m) { return kernel_set{m > 1, m < 4, m == 2}; }

void mod::init(alglib::real_1d_array fqL_in, int m) {
  nfq = static_cast<int>(fqL_in.length()) - 1;
  npar = m * nfq;
  fqL.setlength(nfq + 1);
  for (int k = 0; k <= nfq; ++k) fqL[k] = fqL_in[k];
  // Only the kernels a model reads; no model reads the extension interval
  // that spans all bins.
  const kernel_set read = kernels_read(m);

  cos_kern.assign(nfq, alglib::real_2d_array());
  sin_kern.assign(read.sine ? nfq : 0, alglib::real_2d_array());
  size_all(cos_kern, n);
  size_all(sin_kern, n);
  _CSfq(fqL, cos_kern, sin_kern);

  ext_cos_kern.assign(3, alglib::real_2d_array());
  ext_sin_kern.assign(3, alglib::real_2d_array());
  for (int e : {0, 2}) {
    if (read.ext) ext_cos_kern[e].setlength(n, n);
    if (read.ext_sine) ext_sin_kern[e].setlength(n, n);
  }
  low_fac = kLowFac;
  high_fac = kHighFac;
  if (read.ext) {
    alglib::real_1d_array ext_edges;
    ext_edges.setlength(4);
    ext_edges[0] = fqL[0] * 0.1;
    ext_edges[1] = fqL[0];
    ext_edges[2] = fqL[nfq];
    ext_edges[3] = fqL[nfq] * 10.0;
    _CSfq(ext_edges, ext_cos_kern, ext_sin_kern);
  }

  cov.setlength(n, n);
  cov_inv.setlength(n, n);
  cinv_x.setlength(n);
  dcov.setlength(n, n);
  // The dense Fisher path sizes cinv_dc and work1 when it first runs.
  cinv_dc.clear();
  work1.setlength(0, 0);
}

std::vector<double> mod::kernel_floors() const {
  double lo = 0.0, hi = 0.0;
  for (int i = 0; i < n; ++i) {
    lo = i == 0 ? t[i] : std::min(lo, t[i]);
    hi = i == 0 ? t[i] : std::max(hi, t[i]);
  }
  std::vector<double> floors(static_cast<std::size_t>(nfq));
  for (int k = 0; k < nfq; ++k) floors[k] = kernel_rounding(hi - lo, dt, fqL[k], fqL[k + 1]);
  return floors;
}

void mod::init_factors() {
  if (factors.build(n, n_lc1, dc_params, cos_kern, sin_kern, kernel_floors())) factors.allocate();
}

void mod::_CSfq(alglib::real_1d_array fq, std::vector<alglib::real_2d_array>& cosk,
                std::vector<alglib::real_2d_array>& sink) {
  const edge_set edges(fq, dt);
  const int intervals = edges.L > 1 ? edges.L - 1 : 0;
  kernel_targets out{cosk, sink, std::vector<char>(intervals), std::vector<char>(intervals)};
  for (int k = 0; k < intervals; ++k) {
    out.want_c[k] = wanted(cosk, k, n);
    out.want_s[k] = wanted(sink, k, n);
  }
  // The rows are split into blocks of kLagRows that run in parallel, each
  // grouping its own lags: a lag shared by two blocks is evaluated in both,
  // to the same bits.
  const int blocks = (n + kLagRows - 1) / kLagRows;
  parallel_for(blocks, [&](int b) {
    const int i0 = b * kLagRows;
    fill_rows(edges, t.getcontent(), n, i0, std::min(n, i0 + kLagRows), out);
  });
}
