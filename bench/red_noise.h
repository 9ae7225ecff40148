#ifndef TDSPEC_BENCH_RED_NOISE_H
#define TDSPEC_BENCH_RED_NOISE_H

#include <cmath>
#include <cstddef>
#include <vector>

#include "models/math_constants.h"

// One realisation of red noise with the one-sided power density
// S(f) = C f^-index, as a sum of sinusoids on the frequency grid
// f_k = k / (span n dt), k = 1, 2, ... up to the Nyquist frequency 1/(2 dt),
// with Gaussian cosine and sine amplitudes of variance S(f_k) df. A span
// above 1 puts power below the lowest Fourier frequency 1/(n dt) of a record
// of n samples, which leaks into it as in a real red-noise source. C is
// chosen so that the expected variance of the signal is rms^2.
class red_noise {
 public:
  // gauss() returns independent standard normal deviates; it is called twice
  // per sinusoid (cosine, then sine amplitude) in frequency order.
  template <class Gauss>
  red_noise(int n, double dt, double span, double index, double rms, Gauss&& gauss) {
    const double df = 1.0 / (span * n * dt);
    const int nfreq = static_cast<int>(0.5 / dt / df);
    f_.resize(nfreq);
    a_.resize(nfreq);
    b_.resize(nfreq);
    double var = 0.0;
    for (int k = 0; k < nfreq; ++k) {
      f_[k] = (k + 1) * df;
      const double s = std::pow(f_[k], -index) * df;
      var += s;
      a_[k] = std::sqrt(s) * gauss();
      b_[k] = std::sqrt(s) * gauss();
    }
    norm_ = var > 0.0 ? rms / std::sqrt(var) : 0.0;
  }

  // The C of S(f) = C f^-index.
  double C() const { return norm_ * norm_; }

  // The signal at time t.
  double operator()(double t) const {
    double x = 0.0;
    for (std::size_t k = 0; k < f_.size(); ++k) {
      const double w = kTwoPi * f_[k] * t;
      x += a_[k] * std::cos(w) + b_[k] * std::sin(w);
    }
    return norm_ * x;
  }

 private:
  std::vector<double> f_, a_, b_;  // frequencies, cosine and sine amplitudes
  double norm_ = 0.0;
};

#endif
