#ifndef TDSPEC_MODELS_MOD_H
#define TDSPEC_MODELS_MOD_H

#include <ap.h>
#include <linalg.h>
#include <solvers.h>

#include <vector>

#include "models/lowrank.h"

// What one evaluation writes: the covariance, then its Cholesky factor, and
// C^-1 x; with the gradient and Fisher matrix also the factors' work (W, M)
// or, on the dense path, C^-1, one derivative, the products C^-1 dC_j and a
// transpose. A model holds its own (its fields cov, cinv_x, ...); an
// evaluation in flight beside others brings one of these and shares the
// model's data, kernels and factors, which it only reads. Each part is sized
// on its first use.
struct mod_work {
  alglib::real_2d_array cov;                   // n x n
  alglib::real_1d_array cinv_x;                // n
  alglib::real_2d_array cov_inv, dcov, work1;  // dense path, n x n
  std::vector<alglib::real_2d_array> cinv_dc;  // dense path, npar of n x n
  factor_work factored;                        // factored path
  void size(int n);
  // Bytes of cov and cinv_x, all that the plain log-likelihood needs.
  static double loglike_bytes(long long n);
  // Bytes held now.
  double bytes() const;
};

// Base of the single-segment likelihood models. A model holds the segment's
// mean-subtracted data vector, the kernels of every frequency bin and every
// n x n work matrix of an evaluation, all sized once by init(). Derived
// models supply the covariance (_C) and its derivatives (_dC).
//
// Where this departs from the textbook evaluation (C^-1 against an identity,
// traces of full products with x x' - C and C^-1 dC_j for every parameter):
// - no identity and no x x' matrix: C^-1 x comes from two triangular solves,
//   the gradient from 0.5 (c' dC_j c - tr(C^-1 dC_j)), c = C^-1 x;
// - where the kernel factors pay (see lowrank.h), the gradient and the Fisher
//   matrix come from them: no inverse, no _dC, no n x n product per
//   parameter. The dense path sizes cinv_dc and work1 the first time it runs
//   (size_dense_fisher), so a factored model never holds them;
// - a covariance that cannot be factorised gives NaN (logL, gradient and
//   Fisher matrix) rather than numbers from a partial factor: the ascent
//   retreats on a NaN log-likelihood.
class mod {
 public:
  mod();
  mod(const mod& other);
  mod& operator=(const mod& other);
  virtual ~mod();

  // Writes the covariance for pars into the lower triangle (with the
  // diagonal) of cov. The base version reports misuse and exits with status 1.
  virtual void _C(alglib::real_1d_array pars);
  // Writes d cov / d pars[j] into the whole of dcov. Base: as _C.
  virtual void _dC(alglib::real_1d_array pars, int j);
  // One ascent step: pars[i] += dpar[i] (base: no clamp, no damping).
  virtual void step_pars(int it, alglib::real_1d_array& dpar, alglib::real_1d_array& pars);
  // Result table of the bin edges and npar lines "%3.3e %3.3e".
  virtual void print_pars(alglib::real_1d_array& pars, alglib::real_1d_array& perr);
  // The same table with three value columns.
  virtual void print_pars(alglib::real_1d_array& a, alglib::real_1d_array& b,
                          alglib::real_1d_array& c);
  // Half-open range [first, end) of parameters scanned for profile errors.
  virtual void what_pars(int& first, int& end);
  // What the two-vector print_pars does to pars before its table, in place:
  // the pair models wrap their phases (base: nothing).
  virtual void normalise_pars(alglib::real_1d_array& pars);
  // The covariance for pars into the lower triangle of out (n x n), and
  // d cov / d pars[j] into the whole of out: what _C and _dC write, for any
  // target matrix, reading only what construction fixed. The derived models'
  // _C and _dC call them with cov and dcov. Base: _C_into as _C; _dC_into
  // builds the derivative that dc_params[j] describes (as _C when there is
  // none).
  virtual void _C_into(alglib::real_1d_array pars, alglib::real_2d_array& out) const;
  virtual void _dC_into(alglib::real_1d_array pars, int j, alglib::real_2d_array& out) const;

  // Sets nfq, npar = m nfq, fqL, builds the kernels that a model with m
  // parameters per bin reads, and sizes the work matrices. Needs n, dt, x and
  // t set. Cosine kernels of the bins always; sine kernels when m > 1 (the
  // pair models' cross block); the extension kernels below the first bin and
  // above the last when m < 4 (the joint model has none), their sine kernels
  // when m = 2. Kernels not built stay empty matrices.
  void init(alglib::real_1d_array fqL, int m);
  // Factors the bins' kernels for the Fisher matrix from dc_params (one entry
  // per parameter) and n_lc1; after init (build_single and build_pair in
  // blocks.h run every step of a model's construction).
  void init_factors();
  // Rounding level of each bin's kernel elements over this model's samples.
  std::vector<double> kernel_floors() const;
  // Fills cosk[k] and sink[k] with the cosine and sine kernels of the interval
  // [fq[k], fq[k+1]] for k = 0 .. L-2, L = fq.length(); only entries that are
  // sized n x n are written, the others (or missing ones) are skipped.
  void _CSfq(alglib::real_1d_array fq, std::vector<alglib::real_2d_array>& cosk,
             std::vector<alglib::real_2d_array>& sink);

  // Exact Gaussian log-likelihood of x under the covariance for pars, or
  // -1e20 when that covariance is not positive definite.
  double loglikelihood(alglib::real_1d_array pars);
  // The same value, bit for bit, computed in w (sized here on first use)
  // instead of the model's own cov and cinv_x: evaluations with separate
  // work states may run at the same time on one model.
  double loglikelihood(alglib::real_1d_array pars, mod_work& w) const;
  // The log-likelihood with its gradient (npar) and Fisher matrix
  // (npar x npar, both triangles); the caller sizes gradient and fisher.
  // The gradient 0.5 (c' dC_j c - tr(C^-1 dC_j)), c = C^-1 x, and the Fisher
  // matrix come from the factored kernels when init_factors kept them (no
  // inverse, no _dC); else from _dC, the inverse C^-1 and the dense products
  // C^-1 dC_j. When the covariance cannot be factorised (or, on the dense
  // path, inverted), logL, the gradient and the Fisher matrix are NaN.
  void dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                   alglib::real_2d_array& fisher);
  // The same values, bit for bit, computed in w instead of the model's own
  // work matrices: evaluations with separate work states may run at the same
  // time on one model.
  void dlikelihood(alglib::real_1d_array pars, double& logL, alglib::real_1d_array& gradient,
                   alglib::real_2d_array& fisher, mod_work& w) const;
  // Bytes of the work state of one evaluation with gradient and Fisher
  // matrix, for a model over n samples whose Fisher path holds w_columns
  // factor columns of W (0: the dense path) and npar parameters.
  static double dlikelihood_work_bytes(double n, double w_columns, int npar);
  // Sizes cinv_dc and work1 for the dense Fisher path, once.
  void size_dense_fisher();
  // Scoring ascent on this model alone (at most 200 passes).
  void optimize(alglib::real_1d_array& pars, alglib::real_1d_array& perr);

  int n;                       // samples in the data vector; dimension of every n x n matrix
  int nfq;                     // number of frequency bins
  int npar;                    // parameters per bin times nfq
  double dt;                   // time-bin size of the first light curve
  double low_fac;              // weight of the low extension term (2.0)
  double high_fac;             // weight of the high extension term (0.5)
  alglib::real_1d_array x;     // data vector, each curve minus its own mean
  alglib::real_1d_array sig2;  // noise variance of each sample
  alglib::real_1d_array t;     // sampling times, in the order of x
  alglib::real_1d_array fqL;   // nfq + 1 bin edges
  std::vector<alglib::real_2d_array> cos_kern;  // nfq cosine kernels, n x n
  std::vector<alglib::real_2d_array> sin_kern;  // nfq sine kernels, n x n
  std::vector<alglib::real_2d_array> cinv_dc;   // dense Fisher path only: C^-1 dC_j, n x n
  // Kernels of the extension intervals, indexed by their lower edge in
  // 0.1 fqL[0], fqL[0], fqL[nfq], 10 fqL[nfq]: entry 0 the decade below the
  // first bin, entry 2 the decade above the last. Entry 1, the span of all
  // bins, is read by no model and stays empty, as do all three where a model
  // reads no extension (kernels_read).
  std::vector<alglib::real_2d_array> ext_cos_kern;  // cosine kernels, n x n
  std::vector<alglib::real_2d_array> ext_sin_kern;  // sine kernels, n x n (lag models only)
  alglib::real_2d_array cov;        // covariance (lower triangle), then its Cholesky factor
  alglib::real_2d_array cov_inv;    // dense Fisher path only: inverse covariance, both triangles
  alglib::real_2d_array dcov;       // derivative of the covariance (_dC), both triangles
  alglib::real_2d_array work1;      // dense Fisher path only: a transpose
  alglib::real_1d_array cinv_x;     // C^-1 x
  alglib::ae_int_t info;            // solver status of the single-model ascent
  alglib::densesolverreport rep;    // solver report of the single-model ascent
  std::vector<dc_param> dc_params;  // how each parameter's derivative is built
  int n_lc1;                        // samples of the first curve; n for one curve
  fisher_factors factors;           // factored kernels and Fisher work storage
};

// Kernels that a model with m parameters per bin reads, besides the bins'
// cosine kernels: the pair models' sine kernels (m > 1), the extension
// kernels below the first bin and above the last (m < 4: the joint model has
// none), and their sine kernels (m = 2, the lag model's cross block).
struct kernel_set {
  bool sine;
  bool ext;
  bool ext_sine;
};
kernel_set kernels_read(int m);

// Bytes that one model over n samples with nfq bins and npar parameters holds
// once built: the kernels that init() builds for npar / nfq parameters per
// bin, cov, cov_inv and dcov, and the kernel factors with their Fisher work
// storage, whose ranks are estimated from above, or the dense Fisher path's
// products where the factors do not pay. Checks of a run's memory use it
// before any model is built, so it must follow init() and init_factors().
double model_memory_bytes(long long n, int nfq, int npar);
// Bytes of one separate work state (mod_work) of such a model after an
// evaluation with gradient and Fisher matrix, on the Fisher path that
// model_memory_bytes assumes.
double eval_work_bytes(long long n, int nfq, int npar);

#endif
