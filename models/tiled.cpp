/*
 * Cuts triangular solves, Gram products and inverses into tiles of kColumnTile columns and hands
 * each tile or tile pair to parallel_for. The tasks of one call write disjoint parts of the
 * result, so they need no lock. Symmetric results are computed for the tile pairs on and above the
 * diagonal, then mirrored once parallel_for has returned. tiled_transpose runs on the calling
 * thread.
 */
#include "models/tiled.h"

#include <linalg.h>

#include <algorithm>
#include <cmath>

#include "models/parallel.h"

namespace {

// Rounds up: 300 columns give 3 tiles, of widths 128, 128 and 44.
int tiles_of(int m) { return (m + kColumnTile - 1) / kColumnTile; }
int tile_start(int t) { return t * kColumnTile; }
int tile_width(int t, int m) { return std::min(kColumnTile, m - t * kColumnTile); }

// Tile pairs (p, q) with p <= q of an m x m result.
int upper_tile_count(int m) { return tiles_of(m) * (tiles_of(m) + 1) / 2; }
// triangle_pair gives col <= row, so passing q as the row yields p <= q.
void upper_tile(int b, int& p, int& q) { triangle_pair(b, q, p); }

void mirror_upper(int m, alglib::real_2d_array& g) {
  for (int u = 0; u < m; ++u)
    for (int v = 0; v < u; ++v) g[u][v] = g[v][u];
}

}  // namespace

void triangle_pair(int e, int& row, int& col) {
  // Row r starts at entry r (r + 1) / 2, solved here for r: e = 4 gives 2.37, so row 2 and column
  // 4 - 3 = 1.
  int r = static_cast<int>((std::sqrt(8.0 * e + 1.0) - 1.0) / 2.0);
  // The square root may round either way near a row's start.
  while (r * (r + 1) / 2 > e) --r;
  while ((r + 1) * (r + 2) / 2 <= e) ++r;
  row = r;
  col = e - r * (r + 1) / 2;
}

void tiled_left_solve(int n, int m, const alglib::real_2d_array& chol, alglib::real_2d_array& x) {
  if (n == 0 || m == 0) return;
  parallel_for(tiles_of(m), [&](int t) {
    alglib::rmatrixlefttrsm(n, tile_width(t, m), chol, 0, 0, false, false, 0, x, 0, tile_start(t));
  });
}

void tiled_gram(int n, int m, const alglib::real_2d_array& x, alglib::real_2d_array& g) {
  parallel_for(upper_tile_count(m), [&](int b) {
    int p, q;
    upper_tile(b, p, q);
    const int wp = tile_width(p, m), wq = tile_width(q, m);
    // With no rows the sum is empty, so the tile is set to zero directly.
    if (n == 0) {
      for (int u = 0; u < wp; ++u)
        std::fill(g[tile_start(p) + u] + tile_start(q), g[tile_start(p) + u] + tile_start(q) + wq,
                  0.0);
      return;
    }
    alglib::rmatrixgemm(wp, wq, n, 1.0, x, 0, tile_start(p), 1, x, 0, tile_start(q), 0, 0.0, g,
                        tile_start(p), tile_start(q));
  });
  mirror_upper(m, g);
}

void tiled_transpose(const alglib::real_2d_array& a, int r0, int r1, int c0, int c1,
                     bool below_diagonal, alglib::real_2d_array& b) {
  for (int ib = r0; ib < r1; ib += kTransposeTile) {
    const int ie = std::min(ib + kTransposeTile, r1);
    const double* rows[kTransposeTile];
    for (int i = ib; i < ie; ++i) rows[i - ib] = a[i];
    // With below_diagonal, reads stay strictly below the diagonal and writes strictly above it, so
    // b may be a; tiles wholly right of the diagonal are skipped.
    for (int lb = c0; lb < c1 && (!below_diagonal || lb < ie); lb += kTransposeTile) {
      const int le = std::min(lb + kTransposeTile, c1);
      for (int l = lb; l < le; ++l) {
        double* target = b[l];
        for (int i = below_diagonal ? std::max(ib, l + 1) : ib; i < ie; ++i)
          target[i] = rows[i - ib][l];
      }
    }
  }
}

bool tiled_inverse(int n, const alglib::real_2d_array& chol, alglib::real_2d_array& work,
                   alglib::real_2d_array& inv) {
  if (n == 0) return true;
  const double rcond = alglib::spdmatrixcholeskyrcond(chol, n, false);
  // Written as a negated >= so that a NaN estimate also returns false.
  if (!(rcond >= kSingularRcond)) return false;
  // X = L^-1, lower triangular: column tile t solves only the rows from its
  // first column down.
  parallel_for(tiles_of(n), [&](int t) {
    const int c0 = tile_start(t), w = tile_width(t, n);
    for (int i = 0; i < n; ++i) {
      double* row = work[i] + c0;
      for (int c = 0; c < w; ++c) row[c] = (i == c0 + c) ? 1.0 : 0.0;
    }
    alglib::rmatrixlefttrsm(n - c0, w, chol, c0, c0, false, false, 0, work, c0, c0);
  });
  // C^-1 = X'X; rows of X above a tile's first column are zero.
  parallel_for(upper_tile_count(n), [&](int b) {
    int p, q;
    upper_tile(b, p, q);
    // For tiles 0 and 2 the sum starts at row 256, the first where both factors can be nonzero.
    const int k0 = std::max(tile_start(p), tile_start(q));
    alglib::rmatrixgemm(tile_width(p, n), tile_width(q, n), n - k0, 1.0, work, k0, tile_start(p), 1,
                        work, k0, tile_start(q), 0, 0.0, inv, tile_start(p), tile_start(q));
  });
  mirror_upper(n, inv);
  return true;
}
