/*
 * Loads one or two light curves into a model and fills its covariance matrix, and the derivatives
 * of that matrix, block by block from per-bin kernels. The samples of both curves share one index
 * range, the first curve's before n_lc1 and the second's from there on, and every block boundary
 * follows from that split. The build functions load the data, call init and then record in
 * dc_params which bin and block each parameter acts on; fill_derivative depends on that record.
 */
#include "models/blocks.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "models/tiled.h"

void load_curve(mod& m, const lcurve& lc, int offset) {
  // An empty curve leaves here, before the mean would divide by zero.
  if (lc.n <= 0) return;
  double sum = 0.0;
  for (int i = 0; i < lc.n; ++i) sum += lc.lc[i];
  const double mean = sum / static_cast<double>(lc.n);
  double* x = m.x.getcontent() + offset;
  double* sig2 = m.sig2.getcontent() + offset;
  double* t = m.t.getcontent() + offset;
  for (int i = 0; i < lc.n; ++i) {
    // Each curve loses its own mean, so a pair with different flux levels leaves no step where the
    // second curve begins.
    x[i] = lc.lc[i] - mean;
    sig2[i] = lc.lce[i] * lc.lce[i];
    t[i] = lc.t[i];
  }
}

namespace {

// Sets the sample counts and dt and sizes x, sig2 and t to n.
void size_data(mod& m, int n, int n_lc1, double dt) {
  m.n = n;
  m.n_lc1 = n_lc1;
  m.dt = dt;
  // The arrays must have their full length before load_curve runs, since it writes through raw
  // pointers at an offset.
  m.x.setlength(n);
  m.sig2.setlength(n);
  m.t.setlength(n);
}

}  // namespace

void load_single(mod& m, const lcurve& lc) {
  size_data(m, lc.n, lc.n, lc.dt);
  load_curve(m, lc, 0);
}

void load_pair(mod& m, const lcurve& lc1, const lcurve& lc2) {
  // Curves of 3 and 2 samples give n = 5 and n_lc1 = 3, with the second curve in entries 3 and 4;
  // dt is taken from the first curve alone.
  size_data(m, lc1.n + lc2.n, lc1.n, lc1.dt);
  load_curve(m, lc1, 0);
  load_curve(m, lc2, lc1.n);
}

void fill_auto_block(const mod& m, alglib::real_2d_array& cov, int b, int e, const double* power,
                     bool with_ext) {
  const int nfq = m.nfq;
  // Without bins there is no power[0] or power[nfq - 1] to read, so the extension is dropped.
  const bool ext = with_ext && nfq > 0;
  // Weights of the extension terms, once per call.
  const double w_lo = ext ? m.low_fac * power[0] : 0.0;
  const double w_hi = ext ? m.high_fac * power[nfq - 1] : 0.0;
  const double* sig2 = m.sig2.getcontent();
  for (int i = b; i < e; ++i) {
    double* row = cov[i];
    // The bins are summed into the row, so old values must go first. Only the lower triangle of
    // the block, columns b to i, is cleared and filled; cells above the diagonal keep what they
    // held.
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
    // The measurement variance belongs to a single sample, so it enters on the diagonal only.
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
  // This block is a full rectangle, second-curve rows against first-curve columns, so l runs to n1
  // rather than to i, and no variance is added.
  for (int i = n1; i < m.n; ++i) {
    double* row = cov[i];
    std::fill(row, row + n1, 0.0);
    for (int k = 0; k < nfq; ++k) {
      const double rk = re[k];
      const double ik = im[k];
      const double* kr = m.cos_kern[k][i];
      const double* sr = m.sin_kern[k][i];
      // re and im are the parts that to_cross_spectrum makes: amplitude 2 at phase 0 gives 2 *
      // kr[l], and at phase pi / 2 it gives -2 * sr[l].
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
    // Rows outside [b, e) do not depend on this parameter, but are zeroed because the whole matrix
    // is handed back.
    if (i < b || i >= e) {
      std::fill(row, row + n, 0.0);
      continue;
    }
    std::fill(row, row + b, 0.0);
    const double* kr = m.cos_kern[k][i];
    for (int l = b; l <= i; ++l) row[l] = f * kr[l];
    std::fill(row + e, row + n, 0.0);
  }
  // The loop leaves columns i + 1 to e - 1 of each block row unset; they are filled here from the
  // lower triangle, which must be complete by now.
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

par_layout layout_of(int m, int nfq) {
  par_layout l;
  // The groups lie one after another, nfq entries each. With nfq = 5 the default case puts power1
  // at 0, power2 at 5, cross at 10 and phase at 15. Groups a case does not name keep their initial
  // value, and set_derivatives skips those that are negative.
  switch (m) {
    case 1:
      l.power1 = 0;
      break;
    case 2:
      l.cross = 0;
      l.phase = nfq;
      break;
    default:
      l.power1 = 0;
      l.power2 = nfq;
      l.cross = 2 * nfq;
      l.phase = 3 * nfq;
      break;
  }
  return l;
}

// The parameters per bin select the layout: npar = 20 with nfq = 5 gives 4, the default case.
// Without bins, 1 stands in to avoid dividing by zero.
par_layout layout_of(const mod& m) { return layout_of(m.nfq > 0 ? m.npar / m.nfq : 1, m.nfq); }

void group_indices(alglib::integer_1d_array& idx, int first, int nfq) {
  idx.setlength(nfq);
  for (int k = 0; k < nfq; ++k) idx[k] = first + k;
}

namespace {

// The derivative of every parameter of m in its layout, then the factors.
void set_derivatives(mod& m, bool log10) {
  const par_layout l = layout_of(m);
  m.dc_params.assign(m.npar, dc_param{});
  for (int k = 0; k < m.nfq; ++k) {
    if (l.power1 >= 0)
      m.dc_params[l.power1 + k] = dc_param{k, dc_block::kFirst, l.power1 + k, -1, log10, false};
    if (l.power2 >= 0)
      m.dc_params[l.power2 + k] = dc_param{k, dc_block::kSecond, l.power2 + k, -1, log10, false};
    if (l.cross >= 0) {
      // Amplitude and phase of a bin act on the same block, so both entries carry both indices and
      // differ only in the last flag, true for the phase. With four groups of nfq = 5, bin 2 has a
      // = 12 and p = 17.
      const int a = l.cross + k, p = l.phase + k;
      m.dc_params[a] = dc_param{k, dc_block::kCross, a, p, log10, false};
      m.dc_params[p] = dc_param{k, dc_block::kCross, a, p, log10, true};
    }
  }
  m.init_factors();
}

}  // namespace

void build_single(mod& m, const lcurve& lc, const alglib::real_1d_array& fqL, bool log10) {
  load_single(m, lc);
  m.init(fqL, 1);
  // The layout is worked out from npar and nfq, so this has to come after init.
  set_derivatives(m, log10);
}

void build_pair(mod& m, const lcurve& lc1, const lcurve& lc2, const alglib::real_1d_array& fqL,
                int per_bin, bool log10) {
  load_pair(m, lc1, lc2);
  m.init(fqL, per_bin);
  set_derivatives(m, log10);
}

void fill_derivative(const mod& m, alglib::real_2d_array& dcov, int j,
                     const alglib::real_1d_array& pars) {
  // An empty dc_params rejects every j, so a model whose derivatives were not set up throws here
  // instead of reading past the end.
  if (j < 0 || j >= static_cast<int>(m.dc_params.size()))
    throw std::logic_error("no derivative layout for parameter " + std::to_string(j) + " of " +
                           std::to_string(m.dc_params.size()));
  const dc_param& p = m.dc_params[j];
  const dc_core c = derivative_core(p, pars.getcontent());
  switch (p.block) {
    case dc_block::kFirst:
      fill_auto_derivative(m, dcov, 0, m.n_lc1, p.bin, c.f);
      break;
    case dc_block::kSecond:
      fill_auto_derivative(m, dcov, m.n_lc1, m.n, p.bin, c.f);
      break;
    case dc_block::kCross:
      fill_cross_derivative(m, dcov, m.n_lc1, p.bin, c.f, c.ck, c.cs);
      break;
  }
}

void to_cross_spectrum(double* amp, double* phase, int nfq) {
  for (int k = 0; k < nfq; ++k) {
    // Both values are read before either is overwritten, as the sine part still needs the original
    // amplitude. The amplitude must be linear, not a logarithm.
    const double a = amp[k];
    const double phi = phase[k];
    amp[k] = a * std::cos(phi);
    phase[k] = a * std::sin(phi);
  }
}

void mirror_block(alglib::real_2d_array& a, int r0, int r1, int c0, int c1) {
  // The matrix is both source and destination, so the block given by the rows and columns must
  // already be filled.
  tiled_transpose(a, r0, r1, c0, c1, true, a);
}
