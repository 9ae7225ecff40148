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

// Sets n and dt from lc and fills x, sig2 and t from it.
void load_single(mod& m, const lcurve& lc);

// Pair layout: n = lc1.n + lc2.n, dt = lc1.dt; the first curve's samples at
// [0, lc1.n), the second's at [lc1.n, n), each minus its own mean.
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

// Derivative layouts, then the kernel factors of the Fisher matrix
// (mod::init_factors); after init. One curve: parameter k is bin k's power.
// A pair (first curve [0, n1)): with joint, the four groups of nfq (first
// curve's power, second curve's power, cross amplitude, phase), otherwise the
// last two. log10: powers and amplitudes are log10 values.
void set_single_derivatives(mod& m, bool log10);
void set_pair_derivatives(mod& m, int n1, bool joint, bool log10);

// Whole dcov: the derivative with respect to parameter j as m.dc_params[j]
// describes it at pars (derivative_core gives its scale and kernel weights):
// an auto derivative on its block, or a cross derivative.
void fill_derivative(const mod& m, alglib::real_2d_array& dcov, int j,
                     const alglib::real_1d_array& pars);

// Real and imaginary parts of the cross spectrum, in place: for k in
// [0, nfq), (amp[k], phase[k]) = (A_k, phi_k) becomes (A_k cos phi_k,
// A_k sin phi_k).
void to_cross_spectrum(double* amp, double* phase, int nfq);

// Damped ascent step of the pair models, for i in [0, npar): dpar[i] is
// clamped into [-max_step, max_step] in place (strict tests, a NaN passes),
// then pars[i] += dpar[i] / d with d = 10 for passes it < full_step_pass and
// d = 1 from then on.
void damped_step(int npar, int it, int full_step_pass, double max_step, alglib::real_1d_array& dpar,
                 alglib::real_1d_array& pars);

// Copies a(i, l) to a(l, i) for rows i in [r0, r1) and columns l in [c0, c1)
// with l < i: the lower triangle of a diagonal block, or a whole block below
// the diagonal, into its mirror.
void mirror_block(alglib::real_2d_array& a, int r0, int r1, int c0, int c1);

#endif
