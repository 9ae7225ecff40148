#ifndef TDSPEC_TESTS_SUPPORT_LITERAL_LIKELIHOOD_H
#define TDSPEC_TESTS_SUPPORT_LITERAL_LIKELIHOOD_H

#include <cmath>
#include <vector>

#include "models/mod.h"

// Reference log-likelihood, gradient and Fisher matrix in the dense product
// form: every trace taken of a full rmatrixgemm product,
//   g_i = 0.5 tr[(x x' - C) C^-1 dC_i C^-1],  F_ik = 0.5 tr[C^-1 dC_i C^-1 dC_k].
// Works in the model's cov, cov_inv, dcov and cinv_x and in matrices of its
// own; 3 npar + npar (npar + 1) / 2 products per call.
inline void literal_dlikelihood(mod& m, const alglib::real_1d_array& pars, double& logL,
                                alglib::real_1d_array& gradient, alglib::real_2d_array& fisher) {
  const int n = m.n;
  auto product = [n](const alglib::real_2d_array& a, const alglib::real_2d_array& b,
                     alglib::real_2d_array& c) {
    alglib::rmatrixgemm(n, n, n, 1.0, a, 0, 0, 0, b, 0, 0, 0, 0.0, c, 0, 0);
  };
  auto half_trace = [n](const alglib::real_2d_array& a) {
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += a[i][i];
    return 0.5 * s;
  };

  alglib::real_2d_array xx_c, ident, work1, work2;
  std::vector<alglib::real_2d_array> cinv_dc(m.npar);
  for (auto* a : {&xx_c, &ident, &work1, &work2}) a->setlength(n, n);
  for (auto& a : cinv_dc) a.setlength(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) ident[i][j] = i == j ? 1.0 : 0.0;
  m._C(pars);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) xx_c[i][j] = xx_c[j][i] = m.x[i] * m.x[j] - m.cov[i][j];
  alglib::spdmatrixcholesky(m.cov, n, false);
  double logdet = 0.0;
  for (int i = 0; i < n; ++i) logdet += std::log(m.cov[i][i]);
  logdet *= 2;
  alglib::ae_int_t info = 0;
  alglib::densesolverreport rep;
  alglib::spdmatrixcholeskysolvem(m.cov, n, false, ident, n, info, rep, m.cov_inv);
  alglib::rmatrixmv(n, n, m.cov_inv, 0, 0, 0, m.x, 0, m.cinv_x, 0);
  double chi2 = 0.0;
  for (int i = 0; i < n; ++i) chi2 += m.cinv_x[i] * m.x[i];
  logL = -0.5 * (n * std::log(6.283185307179586) + (chi2 + logdet));

  for (int j = 0; j < m.npar; ++j) {
    m._dC(pars, j);
    product(m.cov_inv, m.dcov, cinv_dc[j]);
  }
  for (int i = 0; i < m.npar; ++i) {
    product(cinv_dc[i], m.cov_inv, work1);
    product(xx_c, work1, work2);
    gradient[i] = half_trace(work2);
    for (int k = 0; k <= i; ++k) {
      product(cinv_dc[i], cinv_dc[k], work2);
      fisher[i][k] = fisher[k][i] = half_trace(work2);
    }
  }
}

// A model's own log-likelihood, gradient and Fisher matrix at pars beside
// the reference's (which leaves C^-1 and C^-1 x in the model).
struct paired_evaluation {
  double logl = 0.0, logl_ref = 0.0;
  alglib::real_1d_array g, g_ref;  // npar
  alglib::real_2d_array f, f_ref;  // npar x npar
};
inline paired_evaluation evaluate_beside_literal(mod& m, const alglib::real_1d_array& pars) {
  paired_evaluation e;
  e.g.setlength(m.npar);
  e.g_ref.setlength(m.npar);
  e.f.setlength(m.npar, m.npar);
  e.f_ref.setlength(m.npar, m.npar);
  m.dlikelihood(pars, e.logl, e.g, e.f);
  literal_dlikelihood(m, pars, e.logl_ref, e.g_ref, e.f_ref);
  return e;
}

#endif
