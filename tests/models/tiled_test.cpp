#include "models/tiled.h"

#include <gtest/gtest.h>
#include <linalg.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "support/expect_close.h"

namespace {

// Sizes around the column tile: one column, one short of a tile, a tile, one
// past it, and two tiles and one.
const int kSizes[] = {1, kColumnTile - 1, kColumnTile, kColumnTile + 1, 2 * kColumnTile + 1};

// A covariance of n uneven samples (exponential kernel plus noise) and its
// lower Cholesky factor.
alglib::real_2d_array factor_of_covariance(int n, alglib::real_2d_array* cov = nullptr) {
  alglib::real_2d_array c;
  c.setlength(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      c[i][j] =
          std::exp(-std::fabs(1.3 * i - 1.3 * j + 0.2 * std::sin(i) - 0.2 * std::sin(j)) / 20.0) +
          (i == j ? 0.1 : 0.0);
  if (cov) *cov = c;
  EXPECT_TRUE(alglib::spdmatrixcholesky(c, n, false));
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j) c[i][j] = 0.0;
  return c;
}

alglib::real_2d_array wiggly(int n, int m) {
  alglib::real_2d_array x;
  x.setlength(n, m);
  for (int i = 0; i < n; ++i)
    for (int q = 0; q < m; ++q) x[i][q] = std::sin(0.37 * i + 1.1 * q) + 0.1 * q;
  return x;
}

// Solves, products and sums below are a few hundred terms of well-scaled
// numbers: the tiled and the plain loops differ by rounding, 1e-12 of the
// result's scale.
constexpr double kRounding = 1e-12;

double max_abs(const alglib::real_2d_array& a) {
  double s = 0.0;
  for (int i = 0; i < a.rows(); ++i)
    for (int j = 0; j < a.cols(); ++j) s = std::max(s, std::fabs(a[i][j]));
  return s;
}

TEST(TrianglePair, WalksTheLowerTriangleRowByRowAcrossManyRows) {
  int e = 0;
  for (int row = 0; row < 600; ++row) {
    for (int col = 0; col <= row; ++col, ++e) {
      int r = -1, c = -1;
      triangle_pair(e, r, c);
      ASSERT_EQ(r, row) << "e = " << e;
      ASSERT_EQ(c, col) << "e = " << e;
    }
  }
  // Row starts far out, where the square root may round either way.
  for (int row : {4095, 4096, 46339}) {
    const int start = row * (row + 1) / 2;
    int r = -1, c = -1;
    triangle_pair(start, r, c);
    EXPECT_EQ(r, row);
    EXPECT_EQ(c, 0);
    triangle_pair(start - 1, r, c);
    EXPECT_EQ(r, row - 1);
    EXPECT_EQ(c, row - 1);
  }
}

TEST(Tiled, LeftSolveIsForwardSubstitutionAtTileBoundaries) {
  for (int n : {1, 129}) {
    const alglib::real_2d_array l = factor_of_covariance(n);
    for (int m : kSizes) {
      SCOPED_TRACE("n = " + std::to_string(n) + ", m = " + std::to_string(m));
      alglib::real_2d_array x = wiggly(n, m), ref = x;
      tiled_left_solve(n, m, l, x);
      for (int q = 0; q < m; ++q) {
        for (int i = 0; i < n; ++i) {
          double v = ref[i][q];
          for (int k = 0; k < i; ++k) v -= l[i][k] * ref[k][q];
          ref[i][q] = v / l[i][i];
        }
      }
      const double scale = max_abs(ref);
      for (int i = 0; i < n; ++i)
        for (int q = 0; q < m; ++q) expect_close(x[i][q], ref[i][q], 0.0, kRounding * scale);
    }
  }
}

TEST(Tiled, GramMatrixIsEveryColumnPairsDotProductAndExactlySymmetric) {
  for (int m : kSizes) {
    SCOPED_TRACE("m = " + std::to_string(m));
    const int n = 131;
    const alglib::real_2d_array x = wiggly(n, m);
    alglib::real_2d_array g;
    g.setlength(m, m);
    tiled_gram(n, m, x, g);
    for (int u = 0; u < m; ++u) {
      for (int v = 0; v < m; ++v) {
        double s = 0.0;
        for (int i = 0; i < n; ++i) s += x[i][u] * x[i][v];
        expect_close(g[u][v], s, kRounding, kRounding * n);
        EXPECT_EQ(g[u][v], g[v][u]);
      }
    }
  }
}

TEST(Tiled, InverseTimesTheCovarianceIsTheIdentityAtTileBoundaries) {
  for (int n : kSizes) {
    SCOPED_TRACE("n = " + std::to_string(n));
    alglib::real_2d_array c;
    const alglib::real_2d_array l = factor_of_covariance(n, &c);
    alglib::real_2d_array work, inv;
    work.setlength(n, n);
    inv.setlength(n, n);
    ASSERT_TRUE(tiled_inverse(n, l, work, inv));
    // The covariance is well conditioned (noise 0.1 on a unit kernel): its
    // inverse holds to 1e-10.
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        double s = 0.0;
        for (int k = 0; k < n; ++k) s += inv[i][k] * c[k][j];
        expect_close(s, i == j ? 1.0 : 0.0, 1e-10, 1e-10);
        EXPECT_EQ(inv[i][j], inv[j][i]);
      }
    }
  }
}

TEST(Tiled, TransposeCopiesABlockOrMirrorsItsPartBelowTheDiagonal) {
  for (int n : {1, kTransposeTile - 1, kTransposeTile + 1, 2 * kTransposeTile + 3}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    const alglib::real_2d_array a = wiggly(n, n);
    alglib::real_2d_array at = wiggly(n, n);
    tiled_transpose(a, 0, n, 0, n, false, at);
    // An off-diagonal block (rows from n / 3, columns up to n / 2) mirrored
    // in place: only the elements below the diagonal move.
    alglib::real_2d_array m = a;
    const int r0 = n / 3, c1 = (n + 1) / 2;
    tiled_transpose(m, r0, n, 0, c1, true, m);
    for (int i = 0; i < n; ++i) {
      for (int l = 0; l < n; ++l) {
        EXPECT_EQ(at[l][i], a[i][l]);
        const bool mirrored = l >= r0 && i < c1 && i < l;
        EXPECT_EQ(m[i][l], mirrored ? a[l][i] : a[i][l]) << i << ", " << l;
      }
    }
  }
}

TEST(Tiled, InverseRefusesAFactorTooIllConditionedForOne) {
  const int n = kColumnTile + 1;
  alglib::real_2d_array l = factor_of_covariance(n);
  l[n - 1][n - 1] = 1e-80;
  alglib::real_2d_array work, inv;
  work.setlength(n, n);
  inv.setlength(n, n);
  EXPECT_FALSE(tiled_inverse(n, l, work, inv));
}

}  // namespace
