#ifndef TDSPEC_MODELS_LOWRANK_H
#define TDSPEC_MODELS_LOWRANK_H

// Low-rank form of the covariance derivatives, for the Fisher matrix.
//
// Every derivative of a model's covariance is one bin's kernels on one block:
// f K_k on an auto block, or f (ck K_k + cs S_k) on the cross block (second
// curve's rows, first curve's columns) and its mirror. The Hermitian kernel
// H_k = K_k + i S_k is positive semi-definite (an integral of a positive weight
// times e^{2 pi i f (t_j - t_i)}), and its spectrum falls off fast beyond
// about (bin width x duration) modes. A pivoted Cholesky factorisation H_k =
// V V^* with few columns, held as the real n x 2r matrix U = [Re V, Im V],
// gives K_k = U U' and S_k = U J U' with J = [[0, -I], [I, 0]]. A bin that
// enters only through K_k is factored as the real K_k = U U'.
//
// With the masked factors Z (rows of the other curve zeroed for the pair
// blocks), D_j = Z_j B_j Z_j' for a small core B_j, and
//   F_ij = 0.5 tr(C^-1 D_i C^-1 D_j) = 0.5 sum((B_i M_ij) .* (M_ij B_j)),
// where M = W'W and W = L^-1 Z (C = L L'). The gradient's trace is
// tr(C^-1 D_j) = sum(B_j .* M_jj) from the same M, and its quadratic form
// c' D_j c = (Z_j' c)' B_j (Z_j' c) needs only Z' c. A pass thus costs one
// triangular solve over all factor columns and one product W'W, in place of
// the inverse C^-1 and npar dense n x n derivatives and products.

#include <ap.h>

#include <functional>
#include <vector>

// Which block of the covariance one parameter's derivative fills.
enum class dc_block {
  kFirst,   // auto block of the samples [0, n_split) (one curve: all samples)
  kSecond,  // auto block of the samples [n_split, n)
  kCross,   // cross block (rows [n_split, n), columns [0, n_split)) and its mirror
};

// How the derivative with respect to one parameter is built.
struct dc_param {
  int bin = 0;  // k: the kernels K_k, S_k
  dc_block block = dc_block::kFirst;
  int amp = 0;             // index in pars of the power or cross amplitude
  int phase = -1;          // index in pars of the phase (cross block only)
  bool log10 = true;       // pars[amp] is a log10 value
  bool wrt_phase = false;  // derivative with respect to the phase
};

// Scale and kernel weights of one derivative at pars: f K_k on an auto block,
// f (ck K_k + cs S_k) on the cross block. With respect to a (log10 or linear)
// power: f = ln 10 10^p or 1. With respect to a cross amplitude A at phase
// phi: f = ln 10 A or 1, (ck, cs) = (cos phi, -sin phi). With respect to the
// phase: f = A, (ck, cs) = (-sin phi, -cos phi).
struct dc_core {
  double f = 0.0;
  double ck = 1.0;
  double cs = 0.0;
};
dc_core derivative_core(const dc_param& p, const double* pars);

// Pivoted Cholesky factor of the Hermitian positive semi-definite K + i S
// (both n x n, both triangles; S may be null for a real kernel): columns are
// added while the largest remaining diagonal exceeds max(tol x the largest
// diagonal of K, floor). Writes re and im (each n x r, column q at
// [q * n, q * n + n)) and returns r. im stays empty when S is null.
// may_add, when given, is asked before each new column; when it refuses, the
// factorisation stops and returns -1.
int pivoted_cholesky(int n, const alglib::real_2d_array& K, const alglib::real_2d_array* S,
                     double tol, double floor, std::vector<double>& re, std::vector<double>& im,
                     const std::function<bool()>& may_add = nullptr);

// Stopping rule of the kernel factors. A remaining diagonal below the
// rounding error of the kernel's own elements is noise: a pivot that small
// divides that noise into every later column of the factor, so it must not be
// taken however small the relative tolerance. The floor is kKernelRoundingUlps
// ulps of the largest terms at the bin's edges: at an edge of the closed forms
// the (pi/2) |tau| Si and 1 / f terms, times 1 / (pi dt)^2; at an edge low
// enough for the series (kernel_series.h) the series' own value, at most f.
// Above the floor, factoring stops at kFactorTolerance of the largest diagonal.
constexpr double kFactorTolerance = 1e-13;
constexpr double kKernelRoundingUlps = 4.0;
// Absolute rounding level of the kernel elements of the interval [f0, f1]
// over samples spanning span time units with time-bin size dt: the larger of
// its two edges' levels.
double kernel_rounding(double span, double dt, double f0, double f1);

// What one gradient and Fisher matrix on the factors write: W = L^-1 Z,
// M = W'W, Z' c and each parameter's core at pars. The factors' own is used
// by default; an evaluation in flight beside others brings one of these
// (fisher_factors::size_work) and shares the factors, which it only reads.
struct factor_work {
  struct core {
    std::vector<double> w1, w2;  // core row a: f w1[a] at s1[a], f w2[a] at s2[a]
    double f = 0.0;
  };
  alglib::real_2d_array w;  // n x w columns: L^-1 Z
  alglib::real_2d_array m;  // w x w: W'W, both triangles
  std::vector<double> zc;   // w: Z' c
  std::vector<core> cores;  // one per parameter
  double bytes() const;
};

// The factored kernels of a model and the work storage of the Fisher matrix.
class fisher_factors {
 public:
  // Factors the kernels of every bin that params use (complex where a cross
  // derivative needs S_k) and lays out the columns of W: one slot per bin for
  // a single curve (n_split == n), a first-curve and a second-curve slot per
  // bin for a pair. floors[k] is the rounding level of bin k's kernel
  // elements. Factoring stops as soon as the columns of W so far no longer
  // pay (see pays()); build then returns false and leaves the factors empty,
  // so the model takes the dense path. With at_any_cost the factors are
  // built whatever they cost.
  bool build(int n, int n_split, const std::vector<dc_param>& params,
             const std::vector<alglib::real_2d_array>& cos_kern,
             const std::vector<alglib::real_2d_array>& sin_kern, const std::vector<double>& floors,
             double tol = kFactorTolerance, bool at_any_cost = false);
  // Whether a pass on the factors, n w (n + w) flops for w columns of W (the
  // solve L^-1 Z and the product W'W), costs less than the npar dense n x n
  // products C^-1 dC_j, 2 npar n^3 flops, that it replaces: w (n + w) <
  // 2 npar n^2. Narrow bins add factor columns beyond their share of n; with
  // many bins the dense form wins.
  static bool pays(double n, double w_columns, int npar);
  // Sizes W, M and Z' c; after a build that kept the factors, before
  // gradient_and_fisher.
  void allocate();
  // Drops the factors: the model takes the dense Fisher path.
  void clear();

  // Gradient (npar) and Fisher matrix (npar x npar, both triangles,
  // bit-symmetric) at pars from the Cholesky factor chol (n x n, lower
  // triangle) of the covariance C and c = C^-1 x (n):
  //   g_j = 0.5 (c' D_j c - tr(C^-1 D_j))
  //       = 0.5 ((Z_j' c)' B_j (Z_j' c) - sum(B_j .* M_jj)),
  //   F_ij = 0.5 sum((B_i M_ij) .* (M_ij B_j)),
  // with no n x n matrix besides chol.
  void gradient_and_fisher(const alglib::real_2d_array& chol, const double* pars, const double* c,
                           double* gradient, alglib::real_2d_array& fisher);
  // The same, bit for bit, in work (sized by size_work) instead of the
  // factors' own storage.
  void gradient_and_fisher(const alglib::real_2d_array& chol, const double* pars, const double* c,
                           double* gradient, alglib::real_2d_array& fisher,
                           factor_work& work) const;
  // Sizes work for these factors (nothing when it already fits).
  void size_work(factor_work& work) const;
  // Bytes of one work storage of factors with w columns of W.
  static double work_bytes(double n, double w_columns);

  bool empty() const { return params_.empty(); }
  // Bytes of the factors, of W and M and of Z' c.
  double bytes() const;
  // Total number of factor columns (the ranks of the bins' factors).
  int factor_columns() const { return factor_cols_; }
  // Number of columns of W (factor columns, twice over for a pair).
  int w_columns() const { return w_cols_; }

 private:
  struct bin_factor {
    int width = 0;  // c: r for a real factor, 2 r for a complex one
    int half = 0;   // r for a complex factor, 0 for a real one
    int w_col = 0;  // first column of its slots in w_
  };
  struct param_map {
    int col = 0;    // first column of the parameter's range in w_
    int width = 0;  // m: c for an auto block, 2 c for the cross block
    // Core row a (local index) holds f w1[a] at s1[a] and f w2[a] at s2[a]
    // (the weights in factor_work::core).
    std::vector<int> s1, s2;
  };
  // The steps of build: which bins are factored (0: none, 1: K only, 2: K
  // and S), their factors under the budget of what pays, the slots of W, and
  // each parameter's core.
  std::vector<int> kernels_needed(int nbins) const;
  bool factor_bins(const std::vector<int>& need, const std::vector<alglib::real_2d_array>& cos_kern,
                   const std::vector<alglib::real_2d_array>& sin_kern,
                   const std::vector<double>& floors, double tol, bool at_any_cost);
  void lay_out_bins(const std::vector<int>& need);
  void map_params();
  void set_core(std::size_t j, const double* pars, factor_work::core& c) const;
  double fisher_entry(std::size_t i, std::size_t j, const factor_work& w) const;
  double gradient_entry(std::size_t j, const factor_work& w) const;

  int n_ = 0;
  int n_split_ = 0;
  int factor_cols_ = 0;
  int w_cols_ = 0;
  std::vector<dc_param> params_;
  std::vector<bin_factor> bins_;
  std::vector<param_map> maps_;
  // The bins' factors U, column by column (n entries each): Re V, and Im V
  // for a complex factor, of rank_[k] columns each. Kept as the pivoted
  // factorisation wrote them, so that build holds each factor once.
  std::vector<std::vector<double>> re_, im_;
  std::vector<int> rank_;
  factor_work own_;  // sized by allocate
};

#endif
