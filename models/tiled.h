#ifndef TDSPEC_MODELS_TILED_H
#define TDSPEC_MODELS_TILED_H

// Dense products of the likelihood, split into tiles of a fixed number of
// columns that run in parallel. The split never depends on the number of
// threads, so every element comes from the same library call whatever the
// number of CPUs, and the results are the same bits.

#include <ap.h>

// Columns per tile: two of the library's 64-column blocks, so that each call
// runs its blocked kernels on whole blocks; a W of a few thousand factor
// columns still gives tens of tiles to share out over the CPUs, and each call
// does n x 128 x n flops, far more than handing it out costs.
constexpr int kColumnTile = 128;

// Entry e of the lower triangle of a square table, row by row: (0, 0),
// (1, 0), (1, 1), (2, 0), ...; e runs over [0, k (k + 1) / 2) for k rows.
// Lets a parallel_for over pairs run without a list of them.
void triangle_pair(int e, int& row, int& col);

// X = L^-1 X in place for the n x m matrix x, L the lower triangle of chol.
void tiled_left_solve(int n, int m, const alglib::real_2d_array& chol, alglib::real_2d_array& x);

// G = X'X for the n x m matrix x: g (m x m) gets both triangles, the lower
// one mirrored from the upper.
void tiled_gram(int n, int m, const alglib::real_2d_array& x, alglib::real_2d_array& g);

// b(l, i) = a(i, l) for the rows i in [r0, r1) and the columns l in [c0, c1)
// of a; with below_diagonal, only the elements with l < i, and b may then be
// a itself (a block mirrored across the diagonal). Square tiles of
// kTransposeTile keep source and target in the first-level cache.
void tiled_transpose(const alglib::real_2d_array& a, int r0, int r1, int c0, int c1,
                     bool below_diagonal, alglib::real_2d_array& b);
// 32 x 32 doubles = 8 KiB per tile.
constexpr int kTransposeTile = 32;

// C^-1 = L^-T L^-1 (both triangles) from the lower Cholesky factor chol of C
// (n x n), with work (n x n) for L^-1. False, with inv unset, when the factor
// is too ill-conditioned for an inverse: the library's reciprocal condition
// estimate of the factor is below kSingularRcond or not a number.
bool tiled_inverse(int n, const alglib::real_2d_array& chol, alglib::real_2d_array& work,
                   alglib::real_2d_array& inv);

// The library's own inverse reports such a factor as singular and hands back
// zeros: below this reciprocal condition number an inverse means nothing.
constexpr double kSingularRcond = 1e-75;

#endif
