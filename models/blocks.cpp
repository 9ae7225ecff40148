#include "models/blocks.h"

#include <algorithm>
#include <cmath>

void load_curve(mod& m, const lcurve& lc, int offset) {
  if (lc.n <= 0) return;
  double sum = 0.0;
  for (int i = 0; i < lc.n; ++i) sum += lc.lc[i];
  const double mean = sum / static_cast<double>(lc.n);
  double* x = m.x.getcontent() + offset;
  double* sig2 = m.sig2.getcontent() + offset;
  double* t = m.t.getcontent() + offset;
  for (int i = 0; i < lc.n; ++i) {
    x[i] = lc.lc[i] - mean;
    sig2[i] = lc.lce[i] * lc.lce[i];
    t[i] = lc.t[i];
  }
}

void load_single(mod& m, const lcurve& lc) {
  m.n = lc.n;
  m.dt = lc.dt;
  m.x.setlength(m.n);
  m.sig2.setlength(m.n);
  m.t.setlength(m.n);
  load_curve(m, lc, 0);
}

void load_pair(mod& m, const lcurve& lc1, const lcurve& lc2) {
  m.n = lc1.n + lc2.n;
  m.dt = lc1.dt;
  m.x.setlength(m.n);
  m.sig2.setlength(m.n);
  m.t.setlength(m.n);
  load_curve(m, lc1, 0);
  load_curve(m, lc2, lc1.n);
}

void fill_auto_block(const mod& m, alglib::real_2d_array& cov, int b, int e, const double* power,
                     bool with_ext) {
  const int nfq = m.nfq;
  const bool ext = with_ext && nfq > 0;
  // Weights of the extension terms, once per call.
  const double w_lo = ext ? m.low_fac * power[0] : 0.0;
  const double w_hi = ext ? m.high_fac * power[nfq - 1] : 0.0;
  const double* sig2 = m.sig2.getcontent();
  for (int i = b; i < e; ++i) {
    double* row = cov[i];
    std::fill(row + b, row + i + 1, 0.0);
    for (int k = 0; k < nfq; ++k) {
      const double p = power[k];
      const double* kr = m.cos_kern[k][i];
      for (int l = b; l <= i; ++l) row[l] += p * kr[l];
    }
    if (ext) {
      const double* lo = m.ext_cos_kern[0][i];
      const double* hi = m.ext_cos_kern[2][i];
      for (int l = b; l <= i; ++l) row[l] = row[l] + w_lo * lo[l] + w_hi * hi[l];
    }
    row[i] += sig2[i];
  }
}

void fill_cross_block(const mod& m, alglib::real_2d_array& cov, int n1, const double* re,
                      const double* im, bool with_ext) {
  const int nfq = m.nfq;
  const bool ext = with_ext && nfq > 0;
  const double re_lo = ext ? m.low_fac * re[0] : 0.0;
  const double im_lo = ext ? m.low_fac * im[0] : 0.0;
  const double re_hi = ext ? m.high_fac * re[nfq - 1] : 0.0;
  const double im_hi = ext ? m.high_fac * im[nfq - 1] : 0.0;
  for (int i = n1; i < m.n; ++i) {
    double* row = cov[i];
    std::fill(row, row + n1, 0.0);
    for (int k = 0; k < nfq; ++k) {
      const double rk = re[k];
      const double ik = im[k];
      const double* kr = m.cos_kern[k][i];
      const double* sr = m.sin_kern[k][i];
      for (int l = 0; l < n1; ++l) row[l] += rk * kr[l] - ik * sr[l];
    }
    if (ext) {
      const double* lo = m.ext_cos_kern[0][i];
      const double* slo = m.ext_sin_kern[0][i];
      const double* hi = m.ext_cos_kern[2][i];
      const double* shi = m.ext_sin_kern[2][i];
      for (int l = 0; l < n1; ++l) {
        row[l] = row[l] + (re_lo * lo[l] - im_lo * slo[l]) + (re_hi * hi[l] - im_hi * shi[l]);
      }
    }
  }
}

void fill_auto_derivative(const mod& m, alglib::real_2d_array& dcov, int b, int e, int k,
                          double f) {
  const int n = m.n;
  for (int i = 0; i < n; ++i) {
    double* row = dcov[i];
    if (i < b || i >= e) {
      std::fill(row, row + n, 0.0);
      continue;
    }
    std::fill(row, row + b, 0.0);
    const double* kr = m.cos_kern[k][i];
    for (int l = b; l <= i; ++l) row[l] = f * kr[l];
    std::fill(row + e, row + n, 0.0);
  }
  mirror_block(dcov, b, e, b, e);
}

void fill_cross_derivative(const mod& m, alglib::real_2d_array& dcov, int n1, int k, double f,
                           double ck, double cs) {
  const int n = m.n;
  // First-curve rows: their auto block is zero; the columns [n1, n) are the
  // mirror of the cross block, written below.
  for (int i = 0; i < n1; ++i) std::fill(dcov[i], dcov[i] + n1, 0.0);
  for (int i = n1; i < n; ++i) {
    double* row = dcov[i];
    const double* kr = m.cos_kern[k][i];
    const double* sr = m.sin_kern[k][i];
    for (int l = 0; l < n1; ++l) row[l] = f * (ck * kr[l] + cs * sr[l]);
    std::fill(row + n1, row + n, 0.0);
  }
  mirror_block(dcov, n1, n, 0, n1);
}

void set_single_derivatives(mod& m, bool log10) {
  m.n_split = m.n;
  m.dc_params.assign(m.npar, dc_param{});
  for (int k = 0; k < m.nfq; ++k) {
    dc_param& p = m.dc_params[k];
    p.bin = k;
    p.block = dc_block::kFirst;
    p.amp = k;
    p.log10 = log10;
  }
  m.init_factors();
}

void set_pair_derivatives(mod& m, int n1, bool joint, bool log10) {
  const int nfq = m.nfq;
  m.n_split = n1;
  m.dc_params.assign(m.npar, dc_param{});
  // First index of the cross amplitudes; the phases follow them.
  const int cx = joint ? 2 * nfq : 0;
  for (int k = 0; k < nfq; ++k) {
    if (joint) {
      m.dc_params[k] = dc_param{k, dc_block::kFirst, k, -1, log10, false};
      m.dc_params[nfq + k] = dc_param{k, dc_block::kSecond, nfq + k, -1, log10, false};
    }
    m.dc_params[cx + k] = dc_param{k, dc_block::kCross, cx + k, cx + nfq + k, log10, false};
    m.dc_params[cx + nfq + k] = dc_param{k, dc_block::kCross, cx + k, cx + nfq + k, log10, true};
  }
  m.init_factors();
}

void fill_derivative(const mod& m, alglib::real_2d_array& dcov, int j,
                     const alglib::real_1d_array& pars) {
  const dc_param& p = m.dc_params[j];
  const dc_core c = derivative_core(p, pars.getcontent());
  switch (p.block) {
    case dc_block::kFirst:
      fill_auto_derivative(m, dcov, 0, m.n_split, p.bin, c.f);
      break;
    case dc_block::kSecond:
      fill_auto_derivative(m, dcov, m.n_split, m.n, p.bin, c.f);
      break;
    case dc_block::kCross:
      fill_cross_derivative(m, dcov, m.n_split, p.bin, c.f, c.ck, c.cs);
      break;
  }
}

void to_cross_spectrum(double* amp, double* phase, int nfq) {
  for (int k = 0; k < nfq; ++k) {
    const double a = amp[k];
    const double phi = phase[k];
    amp[k] = a * std::cos(phi);
    phase[k] = a * std::sin(phi);
  }
}

void damped_step(int npar, int it, int full_step_pass, double max_step, alglib::real_1d_array& dpar,
                 alglib::real_1d_array& pars) {
  // Early passes move by a tenth of the clamped step.
  constexpr double kDampedDivisor = 10.0;
  const double d = it < full_step_pass ? kDampedDivisor : 1.0;
  for (int i = 0; i < npar; ++i) {
    if (dpar[i] > max_step) dpar[i] = max_step;
    if (dpar[i] < -max_step) dpar[i] = -max_step;
    pars[i] += dpar[i] / d;
  }
}

void mirror_block(alglib::real_2d_array& a, int r0, int r1, int c0, int c1) {
  // 32 x 32 doubles = 8 KiB per tile: source and target tiles stay in L1
  // while the tile is transposed.
  constexpr int kTile = 32;
  for (int ib = r0; ib < r1; ib += kTile) {
    const int ie = std::min(ib + kTile, r1);
    const double* rows[kTile];
    for (int i = ib; i < ie; ++i) rows[i - ib] = a[i];
    for (int lb = c0; lb < c1 && lb < ie; lb += kTile) {
      const int le = std::min(lb + kTile, c1);
      for (int l = lb; l < le; ++l) {
        double* target = a[l];
        for (int i = std::max(ib, l + 1); i < ie; ++i) target[i] = rows[i - ib][l];
      }
    }
  }
}
