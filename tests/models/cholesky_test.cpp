#include "models/cholesky.h"

#include <alglibinternal.h>
#include <gtest/gtest.h>
#include <linalg.h>

#include <cmath>
#include <cstring>
#include <string>

#include "support/cpu_mask.h"

namespace {

// A covariance as the models build it: an exponential kernel over uneven
// times plus noise on the diagonal, lower triangle only; the strict upper
// triangle holds a marker that the factorisation must leave alone.
alglib::real_2d_array covariance(int n, unsigned seed) {
  std::vector<double> t(static_cast<std::size_t>(n));
  unsigned state = seed;
  double now = 0.0;
  for (double& v : t) {
    state = state * 1664525u + 1013904223u;
    now += 0.5 + (state >> 8) / 16777216.0;
    v = now;
  }
  alglib::real_2d_array c;
  c.setlength(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      c[i][j] = j <= i ? std::exp(-std::fabs(t[i] - t[j]) / 40.0) + (i == j ? 0.05 : 0.0) : -7.0;
  return c;
}

bool same_bytes(const alglib::real_2d_array& a, const alglib::real_2d_array& b, int n) {
  for (int i = 0; i < n; ++i)
    if (std::memcmp(a[i], b[i], sizeof(double) * static_cast<std::size_t>(n)) != 0) return false;
  return true;
}

// Both factorisations of c; their results and every byte of the matrices
// must agree.
void expect_serial_bytes(const alglib::real_2d_array& c, int n) {
  alglib::real_2d_array serial = c, parallel = c;
  const bool ok_serial = alglib::spdmatrixcholesky(serial, n, false);
  const bool ok_parallel = parallel_cholesky(parallel, n);
  EXPECT_EQ(ok_parallel, ok_serial);
  EXPECT_TRUE(same_bytes(parallel, serial, n));
}

TEST(ParallelCholesky, FollowsThePinnedLibraryVersionAndItsTiles) {
  // The split rule below was read from this version; another one may split
  // otherwise, and the byte comparisons below then say whether it still holds.
  EXPECT_STREQ(kCholeskyAlglibVersion, TDSPEC_ALGLIB_VERSION);
  EXPECT_STREQ(kCholeskyAlglibVersion, "3.19.0");
  alglib_impl::ae_state state;
  alglib_impl::ae_state_init(&state);
  EXPECT_EQ(alglib_impl::matrixtilesizea(&state), 32);
  EXPECT_EQ(alglib_impl::matrixtilesizeb(&state), 64);
  alglib_impl::ae_state_clear(&state);
}

TEST(ParallelCholesky, GivesTheSerialFactorByteForByteAroundPanelBoundaries) {
  for (int n : {1, 63, 64, 65, 127, 128, 129, 1024, 2048}) {
    SCOPED_TRACE("n = " + std::to_string(n));
    expect_serial_bytes(covariance(n, 11u + static_cast<unsigned>(n)), n);
  }
}

TEST(ParallelCholesky, GivesTheSerialFactorOnOneCpuToo) {
  one_cpu_scope one;
  expect_serial_bytes(covariance(300, 5u), 300);
}

TEST(ParallelCholesky, FailsWhereTheSerialCallFailsAndLeavesTheSameMatrix) {
  // A pivot that turns negative in a late panel, one on the first element,
  // a zero pivot, and an empty matrix (the library reports failure).
  struct Case {
    std::string name;
    int n;
    int bad;       // diagonal element made non-positive
    double value;  // its new value
  };
  for (const Case& c :
       {Case{"late negative pivot", 300, 250, -0.5}, Case{"first pivot negative", 130, 0, -1.0},
        Case{"pivot at rounding level in the second panel", 200, 64, 0.0}}) {
    SCOPED_TRACE(c.name);
    alglib::real_2d_array m = covariance(c.n, 3u);
    // A pivot at rounding level: the element set to the squared row so far.
    double row = 0.0;
    if (c.value == 0.0) {
      alglib::real_2d_array f = m;
      ASSERT_TRUE(alglib::spdmatrixcholesky(f, c.n, false));
      for (int j = 0; j < c.bad; ++j) row += f[c.bad][j] * f[c.bad][j];
    }
    m[c.bad][c.bad] = c.value == 0.0 ? row : c.value;
    expect_serial_bytes(m, c.n);
  }
  alglib::real_2d_array empty;
  empty.setlength(1, 1);
  EXPECT_FALSE(parallel_cholesky(empty, 0));
}

}  // namespace
