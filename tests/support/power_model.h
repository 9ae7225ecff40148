#ifndef TDSPEC_TESTS_SUPPORT_POWER_MODEL_H
#define TDSPEC_TESTS_SUPPORT_POWER_MODEL_H

#include <cmath>
#include <vector>

#include "models/mod.h"

// Test and benchmark model: one log10 power per bin,
//   C = sum_k 10^p_k K_k + diag(sigma^2),   dC/dp_j = ln(10) 10^p_j K_j,
// without extension terms. The values are taken as the data vector minus
// their mean.
class power_model : public mod {
 public:
  power_model(const std::vector<double>& times, const std::vector<double>& values,
              const std::vector<double>& errors, double bin, const std::vector<double>& edges) {
    n = static_cast<int>(times.size());
    dt = bin;
    x.setlength(n);
    sig2.setlength(n);
    t.setlength(n);
    double mean = 0.0;
    for (int i = 0; i < n; ++i) mean += values[i];
    if (n > 0) mean /= n;
    for (int i = 0; i < n; ++i) {
      x[i] = values[i] - mean;
      sig2[i] = errors[i] * errors[i];
      t[i] = times[i];
    }
    alglib::real_1d_array e;
    e.setcontent(static_cast<alglib::ae_int_t>(edges.size()), edges.data());
    init(e, 1);
  }

  void _C(alglib::real_1d_array pars) override {
    for (int k = 0; k < nfq; ++k) pars[k] = std::pow(10.0, pars[k]);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j <= i; ++j) {
        double c = (i == j) ? sig2[i] : 0.0;
        for (int k = 0; k < nfq; ++k) c += pars[k] * cos_kern[k][i][j];
        cov[i][j] = c;
      }
    }
  }

  void _dC(alglib::real_1d_array pars, int j) override {
    const double d = std::log(10.0) * std::pow(10.0, pars[j]);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) dcov[p][q] = d * cos_kern[j][p][q];
  }
};

// Deterministic, irregular-looking values for data vectors.
inline std::vector<double> wiggly_values(int n, double phase) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = std::sin(1.7 * i + phase) + 0.6 * std::cos(0.37 * i * i);
  return v;
}

#endif
