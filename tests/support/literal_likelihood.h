#ifndef TDSPEC_TESTS_SUPPORT_LITERAL_LIKELIHOOD_H
#define TDSPEC_TESTS_SUPPORT_LITERAL_LIKELIHOOD_H

#include <cmath>

#include "models/mod.h"

// Reference log-likelihood, gradient and Fisher matrix in the dense product
// form: every trace taken of a full rmatrixgemm product,
//   g_i = 0.5 tr[(x x' - C) C^-1 dC_i C^-1],  F_ik = 0.5 tr[C^-1 dC_i C^-1 dC_k].
// Works in the model's own work matrices; 3 npar + npar (npar + 1) / 2
// products per call.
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

  m._C(pars);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) m.xx_c[i][j] = m.xx_c[j][i] = m.xx[i][j] - m.cov[i][j];
  alglib::spdmatrixcholesky(m.cov, n, false);
  double logdet = 0.0;
  for (int i = 0; i < n; ++i) logdet += std::log(m.cov[i][i]);
  logdet *= 2;
  alglib::spdmatrixcholeskysolvem(m.cov, n, false, m.ident, n, m.info, m.rep, m.cov_inv);
  alglib::rmatrixmv(n, n, m.cov_inv, 0, 0, 0, m.x, 0, m.cinv_x, 0);
  double chi2 = 0.0;
  for (int i = 0; i < n; ++i) chi2 += m.cinv_x[i] * m.x[i];
  logL = -0.5 * (n * std::log(6.283185307179586) + (chi2 + logdet));

  for (int j = 0; j < m.npar; ++j) {
    m._dC(pars, j);
    product(m.cov_inv, m.dcov, m.cinv_dc[j]);
  }
  for (int i = 0; i < m.npar; ++i) {
    product(m.cinv_dc[i], m.cov_inv, m.work1);
    product(m.xx_c, m.work1, m.work2);
    gradient[i] = half_trace(m.work2);
    for (int k = 0; k <= i; ++k) {
      product(m.cinv_dc[i], m.cinv_dc[k], m.work2);
      fisher[i][k] = fisher[k][i] = half_trace(m.work2);
    }
  }
}

#endif
