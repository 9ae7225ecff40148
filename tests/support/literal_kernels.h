#ifndef TDSPEC_TESTS_SUPPORT_LITERAL_KERNELS_H
#define TDSPEC_TESTS_SUPPORT_LITERAL_KERNELS_H

#include <specialfunctions.h>

#include <cmath>
#include <vector>

#include "models/kernel_series.h"

// Reference kernel builder: every element (i, j) and interval k evaluated on
// its own from the closed forms, N (H(f1) - H(f0)), tau = t[j] - t[i].
// An edge with 2 pi f dt below kSeriesBelow takes the model's series, the
// kernel of [0, f] (checked against quadrature on its own); a closed form
// against it drops its constant of integration. cosk and sink must hold
// L - 1 matrices of n x n.
inline void literal_kernels(int n, double dt, const alglib::real_1d_array& t,
                            const alglib::real_1d_array& fq,
                            std::vector<alglib::real_2d_array>& cosk,
                            std::vector<alglib::real_2d_array>& sink) {
  const double pi = 3.141592653589793;
  const double half_pi = 1.5707963267948966;
  const int L = static_cast<int>(fq.length());
  const double a = pi * dt;
  const double N = 1 / (a * a);
  std::vector<double> w(L);
  for (int k = 0; k < L; ++k) w[k] = 6.283185307179586 * fq[k];

  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      const double tau = t[j] - t[i];
      const double tp = dt + tau;
      const double tm = dt - tau;
      for (int k = 0; k + 1 < L; ++k) {
        double hc[2], hs[2];
        bool series[2];
        for (int e = 0; e < 2; ++e) {
          const double f = fq[k + e];
          const double wf = w[k + e];
          double si, ci, si2, ci2, si3, ci3;
          series[e] = wf * dt < kSeriesBelow;
          if (series[e]) {
            const kernel_pair g = kernel_from_zero(tau, dt, f, wf);
            hc[e] = g.c;
            hs[e] = g.s;
          } else if (tau == 0) {
            alglib::sinecosineintegrals(wf * dt, si, ci);
            hc[e] = (std::cos(wf * dt) - 1) / (2 * f) + a * si;
            hs[e] = 0.0;
          } else if (std::fabs(tau) == dt) {
            const double half = wf * 0.5 * dt;
            alglib::sinecosineintegrals(wf * dt, si, ci);
            alglib::sinecosineintegrals((wf + wf) * dt, si2, ci2);
            hc[e] = -std::pow(std::sin(half), 2.0) * std::cos(wf * dt) / f + a * (si2 - si);
            hs[e] = -2 * std::cos(half) * std::pow(std::sin(half), 3.0) / f + a * (ci - ci2);
          } else {
            alglib::sinecosineintegrals(wf * tau, si, ci);
            alglib::sinecosineintegrals(wf * tm, si2, ci2);
            alglib::sinecosineintegrals(wf * tp, si3, ci3);
            hc[e] = (std::cos(wf * tm) + std::cos(wf * tp) - 2 * std::cos(wf * tau)) / (4 * f) +
                    half_pi * (tp * si3 + tm * si2 - 2 * tau * si);
            hs[e] = (std::sin(wf * tp) - std::sin(wf * tm) - 2 * std::sin(wf * tau)) / (4 * f) +
                    half_pi * (tm * ci2 + 2 * tau * ci - tp * ci3);
          }
        }
        const bool one_bin = tau != 0 && std::fabs(tau) == dt;
        const double sfac = one_bin ? std::fabs(tau) * N / tau : N;
        if (!series[0] && !series[1]) {
          cosk[k][i][j] = N * (hc[1] - hc[0]);
          if (tau == 0)
            sink[k][i][j] = 0.0;
          else
            sink[k][i][j] = (hs[1] - hs[0]) * sfac;
        } else {
          // The one-bin sine antiderivative is that of |tau|.
          const double sc = tau == 0 ? 0.0 : sine_constant(one_bin ? std::fabs(tau) : tau, dt);
          double c0[2], s0[2];
          for (int e = 0; e < 2; ++e) {
            c0[e] = series[e] ? hc[e] : hc[e] * N;
            s0[e] = series[e] ? hs[e] : (hs[e] - sc) * sfac;
          }
          cosk[k][i][j] = c0[1] - c0[0];
          sink[k][i][j] = tau == 0 ? 0.0 : s0[1] - s0[0];
        }
      }
    }
  }
}

#endif
