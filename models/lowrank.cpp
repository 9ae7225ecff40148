#include "models/lowrank.h"

#include <linalg.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "models/kernel_series.h"
#include "models/parallel.h"
#include "models/tiled.h"

namespace {

// Natural logarithm of 10: d 10^p / dp = ln 10 x 10^p.
constexpr double kLn10 = 2.302585092994045684;
constexpr double kTwoPi = 6.283185307179586;
// Factor columns copied into W together: a row of W takes a whole cache line
// of them while the source columns are read in order.
constexpr int kCopyColumns = 8;

}  // namespace

dc_core derivative_core(const dc_param& p, const double* pars) {
  dc_core c;
  const double v = pars[p.amp];
  if (p.block != dc_block::kCross) {
    c.f = p.log10 ? kLn10 * std::pow(10.0, v) : 1.0;
    return c;
  }
  const double amp = p.log10 ? std::pow(10.0, v) : v;
  const double phi = pars[p.phase];
  if (p.wrt_phase) {
    c.f = amp;
    c.ck = -std::sin(phi);
    c.cs = -std::cos(phi);
  } else {
    c.f = p.log10 ? kLn10 * amp : 1.0;
    c.ck = std::cos(phi);
    c.cs = -std::sin(phi);
  }
  return c;
}

double kernel_rounding(double span, double dt, double f0, double f1) {
  constexpr double kEps = 2.220446049250313e-16;
  constexpr double kPiSquared = 9.869604401089358;
  const double N = 1.0 / (kPiSquared * dt * dt);
  auto edge = [&](double f) {
    // A series edge has no 1 / f term to round: a bin far below 1 / T keeps
    // the factor of its (tiny, accurate) kernel.
    if (kTwoPi * f * dt < kSeriesBelow) return kKernelRoundingUlps * kEps * f;
    return kKernelRoundingUlps * kEps * N * (kPiSquared * (span + dt) + 1.0 / f);
  };
  return std::max(edge(f0), edge(f1));
}

int pivoted_cholesky(int n, const alglib::real_2d_array& K, const alglib::real_2d_array* S,
                     double tol, double floor, std::vector<double>& re, std::vector<double>& im,
                     const std::function<bool()>& may_add) {
  re.clear();
  im.clear();
  std::vector<double> d(static_cast<std::size_t>(n));
  std::vector<char> pivoted(static_cast<std::size_t>(n), 0);
  double dmax = 0.0;
  for (int i = 0; i < n; ++i) {
    d[i] = K[i][i];
    dmax = std::max(dmax, d[i]);
  }
  const double stop = std::max(tol * dmax, floor);
  const std::size_t un = static_cast<std::size_t>(n);
  int r = 0;
  while (r < n) {
    int p = -1;
    double best = stop;
    for (int i = 0; i < n; ++i) {
      if (!pivoted[i] && d[i] > best) {
        best = d[i];
        p = i;
      }
    }
    if (p < 0) break;
    if (may_add && !may_add()) return -1;
    const double s = std::sqrt(d[p]);
    re.resize((r + 1) * un);
    double* cr = &re[r * un];
    double* ci = nullptr;
    // Column p of the kernel, from row p: K(i, p) = K(p, i), S(i, p) = -S(p, i).
    const double* kp = K[p];
    for (int i = 0; i < n; ++i) cr[i] = kp[i];
    if (S) {
      im.resize((r + 1) * un);
      ci = &im[r * un];
      const double* sp = (*S)[p];
      for (int i = 0; i < n; ++i) ci[i] = -sp[i];
    }
    // Minus the columns so far: L(i, q) conj(L(p, q)).
    for (int q = 0; q < r; ++q) {
      const double* a = &re[q * un];
      const double ap = a[p];
      if (S) {
        const double* b = &im[q * un];
        const double bp = b[p];
        for (int i = 0; i < n; ++i) {
          cr[i] -= a[i] * ap + b[i] * bp;
          ci[i] -= b[i] * ap - a[i] * bp;
        }
      } else {
        for (int i = 0; i < n; ++i) cr[i] -= a[i] * ap;
      }
    }
    const double inv = 1.0 / s;
    pivoted[p] = 1;
    for (int i = 0; i < n; ++i) {
      if (pivoted[i]) {
        // Earlier pivots are already exact: their residual column is zero.
        cr[i] = 0.0;
        if (ci) ci[i] = 0.0;
        continue;
      }
      cr[i] *= inv;
      if (ci) ci[i] *= inv;
      d[i] -= cr[i] * cr[i] + (ci ? ci[i] * ci[i] : 0.0);
    }
    cr[p] = s;
    d[p] = 0.0;
    ++r;
  }
  return r;
}

bool fisher_factors::build(int n, int n_split, const std::vector<dc_param>& params,
                           const std::vector<alglib::real_2d_array>& cos_kern,
                           const std::vector<alglib::real_2d_array>& sin_kern,
                           const std::vector<double>& floors, double tol, bool at_any_cost) {
  *this = fisher_factors();
  n_ = n;
  n_split_ = n_split;
  params_ = params;
  const std::vector<int> need = kernels_needed(static_cast<int>(cos_kern.size()));
  if (!factor_bins(need, cos_kern, sin_kern, floors, tol, at_any_cost)) {
    clear();
    return false;
  }
  lay_out_bins(need);
  map_params();
  return true;
}

std::vector<int> fisher_factors::kernels_needed(int nbins) const {
  const bool pair = n_split_ != n_;
  std::vector<int> need(static_cast<std::size_t>(nbins), 0);
  for (const dc_param& p : params_) {
    if (p.bin < 0 || p.bin >= nbins) throw std::invalid_argument("derivative of a missing bin");
    if (!pair && p.block != dc_block::kFirst)
      throw std::invalid_argument("pair derivative on a single curve");
    need[p.bin] = std::max(need[p.bin], p.block == dc_block::kCross ? 2 : 1);
  }
  return need;
}

bool fisher_factors::factor_bins(const std::vector<int>& need,
                                 const std::vector<alglib::real_2d_array>& cos_kern,
                                 const std::vector<alglib::real_2d_array>& sin_kern,
                                 const std::vector<double>& floors, double tol, bool at_any_cost) {
  const int nbins = static_cast<int>(need.size());
  const int npar = static_cast<int>(params_.size());
  const bool pair = n_split_ != n_;
  re_.assign(need.size(), std::vector<double>());
  im_.assign(need.size(), std::vector<double>());
  rank_.assign(need.size(), 0);
  // Columns of W so far, over all bins: once they cross what pays, every bin
  // stops at its next column. The columns only grow, so the decision is that
  // of the finished factors whatever the order in which the bins run.
  std::atomic<long long> w_columns{0};
  std::atomic<bool> too_many{false};
  parallel_for(nbins, [&](int k) {
    if (need[k] == 0) return;
    const long long per_column = (need[k] == 2 ? 2 : 1) * (pair ? 2 : 1);
    auto may_add = [&]() {
      const long long w = w_columns.fetch_add(per_column) + per_column;
      if (at_any_cost || pays(n_, static_cast<double>(w), npar)) return true;
      too_many = true;
      return false;
    };
    rank_[k] = pivoted_cholesky(n_, cos_kern[k], need[k] == 2 ? &sin_kern[k] : nullptr, tol,
                                floors[k], re_[k], im_[k], may_add);
    if (too_many) return;
    // The columns grew one at a time: hand back the spare capacity.
    re_[k].shrink_to_fit();
    im_[k].shrink_to_fit();
  });
  return !too_many;
}

void fisher_factors::lay_out_bins(const std::vector<int>& need) {
  const bool pair = n_split_ != n_;
  bins_.assign(need.size(), bin_factor{});
  factor_cols_ = 0;
  w_cols_ = 0;
  for (std::size_t k = 0; k < need.size(); ++k) {
    bin_factor& b = bins_[k];
    b.half = need[k] == 2 ? rank_[k] : 0;
    b.width = need[k] == 2 ? 2 * rank_[k] : rank_[k];
    b.w_col = w_cols_;
    factor_cols_ += b.width;
    w_cols_ += pair ? 2 * b.width : b.width;
  }
}

void fisher_factors::map_params() {
  maps_.assign(params_.size(), param_map{});
  for (std::size_t j = 0; j < params_.size(); ++j) {
    const dc_param& p = params_[j];
    const bin_factor& b = bins_[p.bin];
    param_map& m = maps_[j];
    const int c = b.width;
    if (p.block == dc_block::kCross) {
      m.col = b.w_col;
      m.width = 2 * c;
    } else {
      m.col = b.w_col + (p.block == dc_block::kSecond ? c : 0);
      m.width = c;
    }
    m.s1.resize(m.width);
    m.s2.resize(m.width);
    for (int a = 0; a < m.width; ++a) m.s1[a] = m.s2[a] = a;
    if (p.block == dc_block::kCross) {
      // Core f [[0, G'], [G, 0]] over the first-curve and second-curve slots,
      // G = ck I + cs J on the halves [Re V, Im V] of a slot: row a takes two
      // rows of the other slot.
      const int r = b.half;
      for (int q = 0; q < r; ++q) {
        m.s1[q] = c + q;  // first slot, Re half: G' of the second slot
        m.s2[q] = c + r + q;
        m.s1[r + q] = c + q;  // first slot, Im half
        m.s2[r + q] = c + r + q;
        m.s1[c + q] = q;  // second slot, Re half: G of the first slot
        m.s2[c + q] = r + q;
        m.s1[c + r + q] = q;  // second slot, Im half
        m.s2[c + r + q] = r + q;
      }
    }
  }
}

bool fisher_factors::pays(double n, double w_columns, int npar) {
  return w_columns * (n + w_columns) < 2.0 * npar * n * n;
}

void fisher_factors::allocate() { size_work(own_); }

void fisher_factors::size_work(factor_work& work) const {
  if (work.w.rows() != n_ || work.w.cols() != w_cols_) work.w.setlength(n_, w_cols_);
  if (work.m.rows() != w_cols_) work.m.setlength(w_cols_, w_cols_);
  work.zc.assign(static_cast<std::size_t>(w_cols_), 0.0);
  if (work.cores.size() == maps_.size()) return;
  // An auto block's core is f I: weight 1 at the diagonal, 0 at the other source.
  work.cores.assign(maps_.size(), factor_work::core{});
  for (std::size_t j = 0; j < maps_.size(); ++j) {
    work.cores[j].w1.assign(static_cast<std::size_t>(maps_[j].width), 1.0);
    work.cores[j].w2.assign(static_cast<std::size_t>(maps_[j].width), 0.0);
  }
}

double fisher_factors::work_bytes(double n, double w_columns) {
  // W, M and Z' c; the cores hold O(w) doubles.
  return (n * w_columns + w_columns * w_columns + 3.0 * w_columns) * sizeof(double);
}

double factor_work::bytes() const {
  double doubles = static_cast<double>(w.rows()) * static_cast<double>(w.cols()) +
                   static_cast<double>(m.rows()) * static_cast<double>(m.cols()) +
                   static_cast<double>(zc.size());
  for (const core& c : cores) doubles += static_cast<double>(c.w1.size() + c.w2.size());
  return doubles * sizeof(double);
}

void fisher_factors::clear() { *this = fisher_factors(); }

double fisher_factors::bytes() const {
  double doubles = 0.0;
  for (const auto* parts : {&re_, &im_})
    for (const std::vector<double>& v : *parts) doubles += static_cast<double>(v.capacity());
  return doubles * sizeof(double) + own_.bytes();
}

void fisher_factors::set_core(std::size_t j, const double* pars, factor_work::core& m) const {
  const dc_param& p = params_[j];
  const dc_core core = derivative_core(p, pars);
  m.f = core.f;
  if (p.block != dc_block::kCross) return;
  const int c = maps_[j].width / 2;
  const int r = c / 2;
  const double ck = core.ck, cs = core.cs;
  for (int q = 0; q < r; ++q) {
    // G' x = [ck x_A + cs x_B; -cs x_A + ck x_B]
    m.w1[q] = ck;
    m.w2[q] = cs;
    m.w1[r + q] = -cs;
    m.w2[r + q] = ck;
    // G x = [ck x_A - cs x_B; cs x_A + ck x_B]
    m.w1[c + q] = ck;
    m.w2[c + q] = -cs;
    m.w1[c + r + q] = cs;
    m.w2[c + r + q] = ck;
  }
}

double fisher_factors::fisher_entry(std::size_t i, std::size_t j, const factor_work& w) const {
  const param_map& a = maps_[i];
  const param_map& b = maps_[j];
  const factor_work::core& ca = w.cores[i];
  const factor_work::core& cb = w.cores[j];
  const alglib::real_2d_array& m_ = w.m;
  const bool plain = params_[i].block != dc_block::kCross && params_[j].block != dc_block::kCross;
  double sum = 0.0;
  for (int u = 0; u < a.width; ++u) {
    const double* row = m_[a.col + u];
    if (plain) {
      // Both cores are scaled identities: the squared block of M.
      const double* x = row + b.col;
      for (int v = 0; v < b.width; ++v) sum += x[v] * x[v];
      continue;
    }
    // (B_i M)(u, v) and (M B_j)(u, v); B symmetric, so M B_j takes row u of M
    // at the sources of B_j's row v.
    const double* x1 = m_[a.col + a.s1[u]] + b.col;
    const double* x2 = m_[a.col + a.s2[u]] + b.col;
    const double* y = row + b.col;
    const double wa1 = ca.w1[u], wa2 = ca.w2[u];
    for (int v = 0; v < b.width; ++v) {
      const double x = wa1 * x1[v] + wa2 * x2[v];
      const double yv = cb.w1[v] * y[b.s1[v]] + cb.w2[v] * y[b.s2[v]];
      sum += x * yv;
    }
  }
  return 0.5 * ca.f * cb.f * sum;
}

double fisher_factors::gradient_entry(std::size_t j, const factor_work& w) const {
  const param_map& p = maps_[j];
  const factor_work::core& c = w.cores[j];
  const alglib::real_2d_array& m_ = w.m;
  const double* u = w.zc.data() + p.col;
  double quad = 0.0, trace = 0.0;
  for (int a = 0; a < p.width; ++a) {
    // Row a of the core: f w1[a] at column s1[a], f w2[a] at s2[a].
    quad += u[a] * (c.w1[a] * u[p.s1[a]] + c.w2[a] * u[p.s2[a]]);
    trace += c.w1[a] * m_[p.col + p.s1[a]][p.col + a] + c.w2[a] * m_[p.col + p.s2[a]][p.col + a];
  }
  return 0.5 * c.f * (quad - trace);
}

void fisher_factors::gradient_and_fisher(const alglib::real_2d_array& chol, const double* pars,
                                         const double* c, double* gradient,
                                         alglib::real_2d_array& out) {
  gradient_and_fisher(chol, pars, c, gradient, out, own_);
}

void fisher_factors::gradient_and_fisher(const alglib::real_2d_array& chol, const double* pars,
                                         const double* c, double* gradient,
                                         alglib::real_2d_array& out, factor_work& work) const {
  size_work(work);
  alglib::real_2d_array& w_ = work.w;
  alglib::real_2d_array& m_ = work.m;
  std::vector<double>& zc_ = work.zc;
  const int n = n_;
  const int npar = static_cast<int>(params_.size());
  const bool pair = n_split_ != n;
  // Z: each bin's factor, for a pair once with the second curve's rows zeroed
  // and once with the first curve's; Z' c summed over the rows in order.
  const std::size_t un = static_cast<std::size_t>(n);
  for (std::size_t k = 0; k < bins_.size(); ++k) {
    const bin_factor& b = bins_[k];
    // Columns of the factor: Re V, then Im V for a complex one.
    auto column = [&](int q) {
      return q < rank_[k] ? &re_[k][q * un] : &im_[k][(q - rank_[k]) * un];
    };
    for (int q0 = 0; q0 < b.width; q0 += kCopyColumns) {
      const int q1 = std::min(b.width, q0 + kCopyColumns);
      const double* cols[kCopyColumns];
      for (int q = q0; q < q1; ++q) cols[q - q0] = column(q);
      for (int i = 0; i < n; ++i) {
        double* row = w_[i] + b.w_col;
        const bool second = pair && i >= n_split_;
        double* to = row + (second ? b.width : 0);
        double* other = row + (second ? 0 : b.width);
        for (int q = q0; q < q1; ++q) {
          to[q] = cols[q - q0][i];
          if (pair) other[q] = 0.0;
        }
      }
      for (int q = q0; q < q1; ++q) {
        const double* col = cols[q - q0];
        double first = 0.0, second = 0.0;
        for (int i = 0; i < n_split_; ++i) first += c[i] * col[i];
        zc_[b.w_col + q] = first;
        if (!pair) continue;
        for (int i = n_split_; i < n; ++i) second += c[i] * col[i];
        zc_[b.w_col + b.width + q] = second;
      }
    }
  }

  // W = L^-1 Z, M = W'W.
  tiled_left_solve(n, w_cols_, chol, w_);
  tiled_gram(n, w_cols_, w_, m_);

  for (int j = 0; j < npar; ++j) set_core(static_cast<std::size_t>(j), pars, work.cores[j]);
  for (int j = 0; j < npar; ++j) gradient[j] = gradient_entry(static_cast<std::size_t>(j), work);
  parallel_for(npar * (npar + 1) / 2, [&](int e) {
    int i, j;
    triangle_pair(e, i, j);
    const double v = fisher_entry(static_cast<std::size_t>(i), static_cast<std::size_t>(j), work);
    out[i][j] = v;
    out[j][i] = v;
  });
}
