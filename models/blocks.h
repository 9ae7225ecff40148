#ifndef TDSPEC_MODELS_BLOCKS_H
#define TDSPEC_MODELS_BLOCKS_H

// Building blocks shared by the covariance builders of the power-spectrum,
// lag and joint models: the data layout of one curve or a pair, and the
// blocks of the n x n covariance and its derivatives.
//
// Notation: K_k and S_k are the cosine and sine kernels of bin k; E_lo, E_hi
// (SE_lo, SE_hi) the cosine (sine) kernels of the decade below the first bin
// and above the last. Element (i, l) belongs to row sample i and column
// sample l. Every routine walks the matrices row by row and allocates nothing.

#include "models/lcurve.h"
#include "models/mod.h"

// Writes lc's values minus their own mean, its squared errors and its times
// into m.x, m.sig2 and m.t at positions [offset, offset + lc.n). The three
// vectors must already hold offset + lc.n entries. The mean is the sum of the
// values in index order divided by lc.n; an empty curve writes nothing.
void load_curve(mod& m, const lcurve& lc, int offset);

// Sets n, n_lc1 = n and dt from lc and fills x, sig2 and t from it.
void load_single(mod& m, const lcurve& lc);

// Pair layout: n = lc1.n + lc2.n, n_lc1 = lc1.n, dt = lc1.dt; the first
// curve's samples at [0, lc1.n), the second's at [lc1.n, n), each minus its
// own mean.
void load_pair(mod& m, const lcurve& lc1, const lcurve& lc2);

// The builders below read m (data, kernels, layout) and write only the
// matrix they are given, so that evaluations in flight at once, each with its
// own matrices, share one model.

// Auto block of the samples [b, e) of cov (n x n), lower triangle with the
// diagonal (rows i in [b, e), columns [b, i]):
//   sum_k power[k] K_k  (+ low_fac power[0] E_lo + high_fac power[nfq-1] E_hi
//   when with_ext), plus sig2[i] on the diagonal.
// power holds nfq linear powers.
void fill_auto_block(const mod& m, alglib::real_2d_array& cov, int b, int e, const double* power,
                     bool with_ext);

// Cross block of cov, rows [n1, n) (second curve), columns [0, n1) (first):
//   sum_k (re[k] K_k - im[k] S_k)
//   (+ low_fac (re[0] E_lo - im[0] SE_lo)
//      + high_fac (re[nfq-1] E_hi - im[nfq-1] SE_hi) when with_ext),
// no noise. re[k] = A_k cos phi_k and im[k] = A_k sin phi_k are the real and
// imaginary parts of bin k's cross spectrum.
void fill_cross_block(const mod& m, alglib::real_2d_array& cov, int n1, const double* re,
                      const double* im, bool with_ext);

// Whole dcov (n x n): f K_k in the auto block of the samples [b, e) (computed on
// the lower triangle and mirrored), exact zeros everywhere else. The
// extension terms are a fixed model of the power leaking in from outside the
// fitted bins, not information about the first or last bin: no derivative
// carries them.
void fill_auto_derivative(const mod& m, alglib::real_2d_array& dcov, int b, int e, int k, double f);

// Whole dcov: f (ck K_k + cs S_k) in the cross block (rows [n1, n), columns
// [0, n1)) and its transpose in the mirror block, exact zeros in both auto
// blocks; no extension term, as for the auto derivative.
void fill_cross_derivative(const mod& m, alglib::real_2d_array& dcov, int n1, int k, double f,
                           double ck, double cs);

// Parameter layout of a model with m parameters per bin (1: one curve's
// powers; 2: the lag models' cross amplitudes and phases; 4: the joint
// models' four groups), in groups of nfq entries: bin k of a group at its
// first index + k. -1 marks a group the model does not have.
struct par_layout {
  int power1 = -1;  // the first curve's powers (one curve: its powers)
  int power2 = -1;  // the second curve's powers
  int cross = -1;   // cross amplitudes
  int phase = -1;   // phase lags; they run to the end of the vector
};
par_layout layout_of(int m, int nfq);
// The layout of a built model: m = npar / nfq.
par_layout layout_of(const mod& m);
// idx[k] = first + k for k in [0, nfq): the positions of one group.
void group_indices(alglib::integer_1d_array& idx, int first, int nfq);

// Every step of a model's construction but its own fields: the data layout
// (load_single, load_pair), init with m parameters per bin, the derivative of
// every parameter in the layout of layout_of (log10: powers and amplitudes
// are log10 values), then the kernel factors of the Fisher matrix.
void build_single(mod& m, const lcurve& lc, const alglib::real_1d_array& fqL, bool log10);
void build_pair(mod& m, const lcurve& lc1, const lcurve& lc2, const alglib::real_1d_array& fqL,
                int per_bin, bool log10);

// Whole dcov: the derivative with respect to parameter j as m.dc_params[j]
// describes it at pars (derivative_core gives its scale and kernel weights):
// an auto derivative on its block, or a cross derivative. Throws
// std::logic_error when the model's derivative layout has no entry j.
void fill_derivative(const mod& m, alglib::real_2d_array& dcov, int j,
                     const alglib::real_1d_array& pars);

// Real and imaginary parts of the cross spectrum, in place: for k in
// [0, nfq), (amp[k], phase[k]) = (A_k, phi_k) becomes (A_k cos phi_k,
// A_k sin phi_k).
void to_cross_spectrum(double* amp, double* phase, int nfq);

// Copies a(i, l) to a(l, i) for rows i in [r0, r1) and columns l in [c0, c1)
// with l < i: the lower triangle of a diagonal block, or a whole block below
// the diagonal, into its mirror.
void mirror_block(alglib::real_2d_array& a, int r0, int r1, int c0, int c1);

#endif
