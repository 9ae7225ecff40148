#ifndef TDSPEC_TESTS_FITTING_CURVES_H
#define TDSPEC_TESTS_FITTING_CURVES_H

#include <ap.h>

#include <cmath>
#include <cstdint>

#include "models/lcurve.h"
#include "support/arrays.h"

// Small deterministic light curves for the fitter tests.

// Standard normal deviates from a fixed-seed linear congruential stream
// (Box-Muller), the same on every platform.
class normal_stream {
 public:
  explicit normal_stream(std::uint64_t seed) : state_(seed) {}
  double next() {
    const double u1 = (static_cast<double>(draw()) + 1.0) / 9007199254740993.0;
    const double u2 = static_cast<double>(draw()) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(2.0 * M_PI * u2);
  }

 private:
  std::uint64_t draw() {
    state_ = state_ * 6364136223846793005ULL + 1442695040888963407ULL;
    return state_ >> 11;  // 53 bits
  }
  std::uint64_t state_;
};

// n samples at t = t0, t0 + 1, ... (dt = 1): red noise x_i = phi x_(i-1) +
// amp e_i, plus white measurement noise of 1-sigma err, which is also the
// stated error of every sample.
inline lcurve red_curve(int n, double phi, double amp, double err, std::uint64_t seed,
                        double t0 = 0.0) {
  normal_stream g(seed);
  alglib::real_1d_array t, lc, lce;
  t.setlength(n);
  lc.setlength(n);
  lce.setlength(n);
  double x = 0.0;
  for (int i = 0; i < n; ++i) {
    x = phi * x + amp * g.next();
    t[i] = t0 + i;
    lc[i] = 10.0 + x + err * g.next();
    lce[i] = err;
  }
  return lcurve(t, lc, lce, 1.0);
}

// Bin edges from a list.
inline alglib::real_1d_array edges(std::initializer_list<double> f) { return vec(f); }

#endif
