#include <cmath>
#include <iomanip>
#include <iostream>

#include "models/mod.h"

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Value of the log-likelihood when the covariance is not positive definite.
constexpr double kNotPositiveDefinite = -1e20;
// The single-model ascent stops once no step component exceeds this.
constexpr double kStopStep = 1e-3;
constexpr int kMaxPasses = 200;
// Summary frame: a newline in a field this wide gives 39 hyphens.
constexpr int kFrameWidth = 40;

// From the Cholesky factor in m.cov: log-determinant, C^-1 into cov_inv,
// C^-1 x into cinv_x, chi-square; returns lnL. Shared by both evaluations so
// that their log-likelihoods agree bit for bit.
double loglike_from_factor(mod& m) {
  const int n = m.n;
  double logdet = 0.0;
  for (int i = 0; i < n; ++i) logdet += std::log(m.cov[i][i]);
  logdet = 2 * logdet;
  alglib::spdmatrixcholeskysolvem(m.cov, n, false, m.ident, n, m.info, m.rep, m.cov_inv);
  alglib::rmatrixmv(n, n, m.cov_inv, 0, 0, 0, m.x, 0, m.cinv_x, 0);
  double chi2 = 0.0;
  for (int i = 0; i < n; ++i) chi2 += m.cinv_x[i] * m.x[i];
  return -0.5 * (static_cast<double>(n) * std::log(kTwoPi) + (chi2 + logdet));
}

void gemm(int n, const alglib::real_2d_array& a, const alglib::real_2d_array& b,
          alglib::real_2d_array& c) {
  alglib::rmatrixgemm(n, n, n, 1.0, a, 0, 0, 0, b, 0, 0, 0, 0.0, c, 0, 0);
}

double trace(int n, const alglib::real_2d_array& a) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i][i];
  return s;
}

}  // namespace

double mod::loglikelihood(alglib::real_1d_array pars) {
  _C(pars);
  if (!alglib::spdmatrixcholesky(cov, n, false)) return kNotPositiveDefinite;
  return loglike_from_factor(*this);
}

void mod::dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                      alglib::real_2d_array& fisher) {
  _C(pars);
  // x x' - C, read before the factorisation overwrites C
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j <= i; ++j) {
      xx_c[i][j] = xx[i][j] - cov[i][j];
      xx_c[j][i] = xx_c[i][j];
    }
  }
  alglib::spdmatrixcholesky(cov, n, false);
  logL = loglike_from_factor(*this);

  for (int j = 0; j < npar; ++j) {
    _dC(pars, j);
    gemm(n, cov_inv, dcov, cinv_dc[j]);
  }
  for (int i = 0; i < npar; ++i) {
    gemm(n, cinv_dc[i], cov_inv, work1);
    gemm(n, xx_c, work1, work2);
    gradient[i] = 0.5 * trace(n, work2);
    for (int k = 0; k <= i; ++k) {
      gemm(n, cinv_dc[i], cinv_dc[k], work2);
      fisher[i][k] = 0.5 * trace(n, work2);
      fisher[k][i] = fisher[i][k];
    }
  }
}

void mod::optimize(alglib::real_1d_array& pars, alglib::real_1d_array& perr) {
  alglib::real_1d_array p, dpar, gradient;
  alglib::real_2d_array fisher, fisher_inv, identity;
  p.setlength(npar);
  dpar.setlength(npar);
  gradient.setlength(npar);
  fisher.setlength(npar, npar);
  fisher_inv.setlength(npar, npar);
  identity.setlength(npar, npar);
  for (int i = 0; i < npar; ++i) {
    p[i] = pars[i];
    dpar[i] = 0.0;
    for (int j = 0; j < npar; ++j) identity[i][j] = (i == j) ? 1.0 : 0.0;
  }

  for (int it = 1; it <= kMaxPasses; ++it) {
    double L;
    dlikelihood(p, L, gradient, fisher);
    // Fisher scoring step: F^-1 g
    alglib::spdmatrixcholesky(fisher, npar, false);
    alglib::spdmatrixcholeskysolvem(fisher, npar, false, identity, npar, info, rep, fisher_inv);
    double dpmax = -1e20;
    for (int i = 0; i < npar; ++i) {
      dpar[i] = 0.0;
      for (int j = 0; j < npar; ++j) dpar[i] += fisher_inv[i][j] * gradient[j];
      if (std::fabs(dpar[i]) > dpmax) dpmax = std::fabs(dpar[i]);
    }
    step_pars(it, dpar, p);

    std::cout << it << " " << dpmax << " " << L << " ";
    for (int i = 0; i < npar; ++i) std::cout << p[i] << " ";
    std::cout << std::endl;
    if (dpmax < kStopStep) break;
  }

  for (int i = 0; i < npar; ++i) {
    pars[i] = p[i];
    perr[i] = std::sqrt(fisher_inv[i][i]);
  }
  std::cout << std::setw(kFrameWidth) << std::setfill('-') << "\n";
  for (int i = 0; i < npar; ++i) std::cout << pars[i] << " ";
  std::cout << std::endl;
  for (int i = 0; i < npar; ++i) std::cout << perr[i] << " ";
  std::cout << std::endl;
  for (int i = 0; i < npar; ++i) std::cout << gradient[i] << " ";
  std::cout << std::endl;
  std::cout << std::setw(kFrameWidth) << "\n";
  std::cout << std::setfill(' ');
  print_pars(pars, perr);
}
