// reference_fit INPUT...: for each lag-mode input file, the fits as the
// program makes them, then independent slow searches for the points that the
// lag fit and the joint fit should end at:
//   - the joint model (its gradient is exact): the maximum of its
//     log-likelihood, by a long nonlinear conjugate-gradient ascent in the
//     metric of the Fisher matrix (Polak-Ribiere, restarted every npar
//     iterations), each iteration a bracketing and golden-section line search
//     on the plain log-likelihood, run until the gain has stayed below 1e-9,
//     from several starts (the staged vector, its phases moved by +-0.3, and
//     the ascent's end);
//   - the lag model (its gradient leaves the extension terms out, so the fit
//     ends where that gradient vanishes, not at the maximum): the stationary
//     point, by Fisher scoring without clamp or damping whose steps are
//     backtracked until g' F^-1 g falls, run until it is below 1e-16, from the
//     staged start and from phases moved by +-0.3.
// Prints one line per input on standard output:
//   INPUT lag <ascent> <stationary> <g'F^-1g> joint <ascent> <maximum> <from start>
// The fits' own output goes to /dev/null. Slow (minutes per input): the
// science test ascent_reaches_maximum_test quotes its numbers.

#include <ap.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <limits>
#include <string>
#include <vector>

#include "bench/staged_fits.h"

namespace {

using vec = alglib::real_1d_array;
using mat = alglib::real_2d_array;

template <class F>
double value(F& fit, const vec& p) {
  const double L = fit.loglikelihood(p);
  return std::isfinite(L) && L > -1e19 ? L : -HUGE_VAL;
}

vec along(const vec& p, const vec& d, double t) {
  vec q = p;
  for (int i = 0; i < p.length(); ++i) q[i] = p[i] + t * d[i];
  return q;
}

// F^-1 g by Cholesky; false when F is not positive definite.
bool solve(mat f, const vec& g, vec& z) {
  const int n = static_cast<int>(g.length());
  if (!alglib::spdmatrixcholesky(f, n, false)) return false;
  alglib::ae_int_t info = 0;
  alglib::densesolverreport rep;
  alglib::spdmatrixcholeskysolve(f, n, false, g, info, rep, z);
  return info == 1;
}

// Maximises L(p + t d) over t > 0: doubling until the value falls, then
// golden section; returns the best t (0 when no t > 0 raises L).
template <class F>
double line_search(F& fit, const vec& p, const vec& d, double L0, double& best) {
  double a = 0.0, fa = L0, b = 1e-6, fb = value(fit, along(p, d, b));
  while (!(fb > fa) && b > 1e-14) {
    b *= 0.1;
    fb = value(fit, along(p, d, b));
  }
  if (!(fb > fa)) {
    best = L0;
    return 0.0;
  }
  double c = 2.0 * b, fc = value(fit, along(p, d, c));
  while (fc > fb && c < 1e12) {
    a = b;
    fa = fb;
    b = c;
    fb = fc;
    c *= 2.0;
    fc = value(fit, along(p, d, c));
  }
  // Golden section on [a, c] around b.
  const double r = 0.5 * (3.0 - std::sqrt(5.0));
  for (int k = 0; k < 200 && (c - a) > 1e-10 * (1.0 + b); ++k) {
    const bool left = (b - a) > (c - b);
    const double x = left ? b - r * (b - a) : b + r * (c - b);
    const double fx = value(fit, along(p, d, x));
    if (fx > fb) {
      if (left)
        c = b;
      else
        a = b;
      b = x;
      fb = fx;
    } else {
      if (left)
        a = x;
      else
        c = x;
    }
  }
  (void)fa;
  best = fb;
  return b;
}

double joint_maximum(Mod<kovar10>& fit, vec p) {
  const int n = fit.npar;
  vec g, g_prev, z, z_prev, d;
  mat f;
  g.setlength(n);
  f.setlength(n, n);
  double L = 0.0;
  int quiet = 0;
  for (int it = 0; it < 5000 && quiet < 8; ++it) {
    fit.dlikelihood(p, L, g, f);
    if (!solve(f, g, z)) break;
    bool restart = it % n == 0 || g_prev.length() == 0;
    double beta = 0.0;
    if (!restart) {
      double num = 0.0, den = 0.0;
      for (int i = 0; i < n; ++i) {
        num += z[i] * (g[i] - g_prev[i]);
        den += z_prev[i] * g_prev[i];
      }
      beta = den > 0.0 ? std::max(0.0, num / den) : 0.0;
    }
    if (d.length() == 0) d.setlength(n);
    double slope = 0.0;
    for (int i = 0; i < n; ++i) {
      d[i] = z[i] + beta * d[i];
      slope += d[i] * g[i];
    }
    if (!(slope > 0.0))
      for (int i = 0; i < n; ++i) d[i] = z[i];
    double Lnew = L;
    const double t = line_search(fit, p, d, L, Lnew);
    quiet = Lnew - L < 1e-9 ? quiet + 1 : 0;
    p = along(p, d, t);
    g_prev = g;
    z_prev = z;
  }
  return value(fit, p);
}

// g' F^-1 g at p, with the log-likelihood there.
double merit(Mod<lag10>& fit, const vec& p, double& L, vec& z) {
  const int n = fit.npar;
  vec g;
  mat f;
  g.setlength(n);
  f.setlength(n, n);
  fit.dlikelihood(p, L, g, f);
  if (!std::isfinite(L) || !solve(f, g, z)) return HUGE_VAL;
  double m = 0.0;
  for (int i = 0; i < n; ++i) m += g[i] * z[i];
  return m;
}

double lag_stationary(Mod<lag10>& fit, vec p, double& m) {
  vec z, z_try;
  double L = 0.0, L_try = 0.0;
  m = merit(fit, p, L, z);
  for (int it = 0; it < 2000 && m > 1e-16; ++it) {
    double t = 1.0;
    bool moved = false;
    for (int k = 0; k < 40; ++k, t *= 0.5) {
      const vec q = along(p, z, t);
      const double mq = merit(fit, q, L_try, z_try);
      if (mq < m) {
        p = q;
        m = mq;
        L = L_try;
        z = z_try;
        moved = true;
        break;
      }
    }
    if (!moved) break;
  }
  return L;
}

}  // namespace

int main(int argc, char** argv) {
  std::cout << std::setprecision(8);
  for (int a = 1; a < argc; ++a) {
    const std::string path = argv[a];
    std::fflush(stdout);
    FILE* saved = std::fopen("/dev/null", "w");
    const int out_fd = dup(1);
    dup2(fileno(saved), 1);
    std::streambuf* cout_buf = std::cout.rdbuf();
    staged_fits r = run_staged_fits(path, true);
    Mod<lag10> lag(r.lcs1, r.lcs2, r.fqL, r.psds);
    Mod<kovar10> joint(r.lcs1, r.lcs2, r.fqL);
    const int nfq = r.nfq;
    // Lag model: stationary points from three starts; the one nearest the
    // fit's log-likelihood counts.
    double lag_ref = std::numeric_limits<double>::quiet_NaN(), lag_m = HUGE_VAL;
    for (double shift : {0.0, 0.3, -0.3}) {
      vec s = r.lag_start;
      for (int k = 0; k < nfq; ++k) s[nfq + k] += shift;
      double m = 0.0;
      const double L = lag_stationary(lag, s, m);
      if (m < 1e-12 &&
          (std::isnan(lag_ref) || std::fabs(L - r.lagL) < std::fabs(lag_ref - r.lagL))) {
        lag_ref = L;
        lag_m = m;
      }
    }
    double best = -HUGE_VAL;
    int from = -1;
    for (int start = 0; start < 4; ++start) {
      vec s = start == 3 ? r.joint : r.joint_start;
      if (start == 1 || start == 2)
        for (int k = 0; k < nfq; ++k) s[3 * nfq + k] += start == 1 ? 0.3 : -0.3;
      const double L = joint_maximum(joint, s);
      if (L > best) {
        best = L;
        from = start;
      }
    }
    std::fflush(stdout);
    dup2(out_fd, 1);
    std::cout.rdbuf(cout_buf);
    std::cout << path << " lag " << r.lagL << " " << lag_ref << " " << lag_m << " joint "
              << r.jointL << " " << best << " " << from << std::endl;
  }
  return 0;
}
