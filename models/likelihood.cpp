#include <cmath>
#include <iostream>
#include <limits>

#include "models/cholesky.h"
#include "models/fit_output.h"
#include "models/math_constants.h"
#include "models/mod.h"
#include "models/step.h"
#include "models/tiled.h"

namespace {

// Value of the log-likelihood when the covariance is not positive definite.
constexpr double kNotPositiveDefinite = -1e20;
constexpr int kMaxPasses = 200;

// From the Cholesky factor L in chol: log-determinant, C^-1 x into cinv_x by
// the two triangular solves L y = x and L' c = y, chi-square; returns lnL.
// Shared by both evaluations so that their log-likelihoods agree bit for bit.
// The solves cost O(n^2); the plain log-likelihood, which the sampler calls
// thousands of times, thus needs no n x n inverse.
double loglike_from_factor(const mod& m, const alglib::real_2d_array& chol,
                           alglib::real_1d_array& cinv_x) {
  const int n = m.n;
  double logdet = 0.0;
  for (int i = 0; i < n; ++i) logdet += std::log(chol[i][i]);
  logdet = 2 * logdet;
  for (int i = 0; i < n; ++i) cinv_x[i] = m.x[i];
  if (n > 0) {
    alglib::rmatrixtrsv(n, chol, 0, 0, false, false, 0, cinv_x, 0);
    alglib::rmatrixtrsv(n, chol, 0, 0, false, false, 1, cinv_x, 0);
  }
  double chi2 = 0.0;
  for (int i = 0; i < n; ++i) chi2 += cinv_x[i] * m.x[i];
  return -0.5 * (static_cast<double>(n) * std::log(kTwoPi) + (chi2 + logdet));
}

void gemm(int n, const alglib::real_2d_array& a, const alglib::real_2d_array& b,
          alglib::real_2d_array& c) {
  alglib::rmatrixgemm(n, n, n, 1.0, a, 0, 0, 0, b, 0, 0, 0, 0.0, c, 0, 0);
}

// Quadratic form v' A v of an n x n matrix, rows in memory order.
double quadratic_form(int n, const alglib::real_2d_array& a, const alglib::real_1d_array& v) {
  double s = 0.0;
  for (int p = 0; p < n; ++p) {
    const double* row = &a[p][0];
    double r = 0.0;
    for (int q = 0; q < n; ++q) r += row[q] * v[q];
    s += v[p] * r;
  }
  return s;
}

// Sum over all elements of A .* B: tr(A B') without forming the product.
// Four partial sums break the dependency chain of the additions.
double elementwise_dot(int n, const alglib::real_2d_array& a, const alglib::real_2d_array& b) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int p = 0; p < n; ++p) {
    const double* ra = &a[p][0];
    const double* rb = &b[p][0];
    int q = 0;
    for (; q + 4 <= n; q += 4) {
      s0 += ra[q] * rb[q];
      s1 += ra[q + 1] * rb[q + 1];
      s2 += ra[q + 2] * rb[q + 2];
      s3 += ra[q + 3] * rb[q + 3];
    }
    for (; q < n; ++q) s0 += ra[q] * rb[q];
  }
  return (s0 + s1) + (s2 + s3);
}

}  // namespace

double mod::loglikelihood(alglib::real_1d_array pars) {
  _C(pars);
  if (!parallel_cholesky(cov, n)) return kNotPositiveDefinite;
  return loglike_from_factor(*this, cov, cinv_x);
}

double mod::loglikelihood(alglib::real_1d_array pars, mod_work& w) const {
  w.size(n);
  _C_into(pars, w.cov);
  if (!parallel_cholesky(w.cov, n)) return kNotPositiveDefinite;
  return loglike_from_factor(*this, w.cov, w.cinv_x);
}

namespace {

// The matrices one evaluation with gradient and Fisher matrix writes.
struct eval_matrices {
  alglib::real_2d_array& cov;
  alglib::real_1d_array& cinv_x;
  alglib::real_2d_array& cov_inv;
  alglib::real_2d_array& dcov;
  alglib::real_2d_array& work1;
  std::vector<alglib::real_2d_array>& cinv_dc;
};

// The log-likelihood, gradient and Fisher matrix of m at pars in the matrices
// w: fill_cov() writes the covariance into w.cov, fill_dcov(j) the derivative
// j into w.dcov, factored(logL) takes the factored path, size_dense() sizes
// the dense path's products. One code for the model's own matrices and for
// a separate work state, so that both give the same bits.
template <class FillCov, class FillDcov, class Factored, class SizeDense>
void evaluate(const mod& m, double& logL, alglib::real_1d_array& gradient,
              alglib::real_2d_array& fisher, eval_matrices w, FillCov fill_cov, FillDcov fill_dcov,
              Factored factored, SizeDense size_dense) {
  const int n = m.n, npar = m.npar;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto failed = [&]() {
    logL = nan;
    for (int i = 0; i < npar; ++i) {
      gradient[i] = nan;
      for (int k = 0; k < npar; ++k) fisher[i][k] = nan;
    }
  };
  fill_cov();
  if (!parallel_cholesky(w.cov, n)) return failed();
  logL = loglike_from_factor(m, w.cov, w.cinv_x);
  // Gradient 0.5 tr[(x x' - C) C^-1 dC_j C^-1] = 0.5 (c' dC_j c - tr(C^-1 dC_j))
  // with c = C^-1 x; the factored kernels give both terms and the Fisher
  // matrix without C^-1.
  if (!m.factors.empty()) return factored();
  // The dense form, where the factors do not pay: C^-1 from the factor. A
  // factor too ill-conditioned for an inverse means the evaluation failed,
  // not that the likelihood is flat. dcov holds L^-1 meanwhile; the
  // derivatives overwrite it below.
  size_dense();
  if (!tiled_inverse(n, w.cov, w.dcov, w.cov_inv)) return failed();
  for (int j = 0; j < npar; ++j) {
    fill_dcov(j);
    // tr(C^-1 dC_j) = sum(C^-1 .* dC_j), dC_j symmetric.
    gradient[j] =
        0.5 * (quadratic_form(n, w.dcov, w.cinv_x) - elementwise_dot(n, w.cov_inv, w.dcov));
    gemm(n, w.cov_inv, w.dcov, w.cinv_dc[j]);
  }
  // Fisher: 0.5 tr(A_i A_k) with A = C^-1 dC, as the element sum of A_i .* A_k'
  // with A_k' held in work1; each pair once, written to both triangles.
  for (int k = 0; k < npar; ++k) {
    tiled_transpose(w.cinv_dc[k], 0, n, 0, n, false, w.work1);
    for (int i = k; i < npar; ++i) {
      fisher[i][k] = 0.5 * elementwise_dot(n, w.cinv_dc[i], w.work1);
      fisher[k][i] = fisher[i][k];
    }
  }
}

}  // namespace

void mod::dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                      alglib::real_2d_array& fisher) {
  evaluate(
      *this, logL, gradient, fisher, eval_matrices{cov, cinv_x, cov_inv, dcov, work1, cinv_dc},
      [&] { _C(pars); }, [&](int j) { _dC(pars, j); },
      [&] {
        factors.gradient_and_fisher(cov, pars.getcontent(), cinv_x.getcontent(),
                                    gradient.getcontent(), fisher);
      },
      [&] { size_dense_fisher(); });
}

void mod::dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                      alglib::real_2d_array& fisher, mod_work& w) const {
  w.size(n);
  evaluate(
      *this, logL, gradient, fisher,
      eval_matrices{w.cov, w.cinv_x, w.cov_inv, w.dcov, w.work1, w.cinv_dc},
      [&] { _C_into(pars, w.cov); }, [&](int j) { _dC_into(pars, j, w.dcov); },
      [&] {
        factors.gradient_and_fisher(w.cov, pars.getcontent(), w.cinv_x.getcontent(),
                                    gradient.getcontent(), fisher, w.factored);
      },
      [&] {
        if (static_cast<int>(w.cinv_dc.size()) == npar && w.work1.rows() == n) return;
        for (auto* a : {&w.cov_inv, &w.dcov, &w.work1}) a->setlength(n, n);
        w.cinv_dc.assign(npar, alglib::real_2d_array());
        for (auto& a : w.cinv_dc) a.setlength(n, n);
      });
}

void mod::size_dense_fisher() {
  if (static_cast<int>(cinv_dc.size()) == npar && work1.rows() == n) return;
  cinv_dc.assign(npar, alglib::real_2d_array());
  for (auto& a : cinv_dc) a.setlength(n, n);
  work1.setlength(n, n);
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
  }
  set_identity(identity, npar);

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

    print_trace_line(it, dpmax, L, p, npar);
    if (dpmax < step_rules::kStopStep) break;
  }

  for (int i = 0; i < npar; ++i) {
    pars[i] = p[i];
    perr[i] = std::sqrt(fisher_inv[i][i]);
  }
  print_fit_summary(pars, perr, gradient, npar);
  print_pars(pars, perr);
}
