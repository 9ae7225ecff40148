/*
 * Curves are built from small literal arrays, then sources and copies are altered to show that no
 * storage is shared and that n follows the time array alone.
 */
#include "models/lcurve.h"

#include <gtest/gtest.h>

namespace {

alglib::real_1d_array array(const char* text) { return alglib::real_1d_array(text); }

// The curve owns its arrays: changing the sources, or the copy, leaves it as
// it was built.
TEST(Lcurve, HoldsDeepCopiesOfItsArrays) {
  auto t = array("[0,1,2]"), lc = array("[5,6,7]"), lce = array("[0.5,0.6,0.7]");
  lcurve c(t, lc, lce, 1.5);
  t[0] = lc[0] = lce[0] = -1;
  t.setlength(1);

  lcurve copy(c);
  copy.t[1] = copy.lc[1] = copy.lce[1] = -2;
  lcurve assigned(copy);
  // The target already holds the -2 entries, so the assignment has to replace old contents: lc[1]
  // must read 6 again.
  assigned = c;
  c.lc[2] = -3;

  for (const lcurve* x : {&copy, &assigned}) {
    EXPECT_EQ(x->n, 3);
    EXPECT_EQ(x->dt, 1.5);
  }
  EXPECT_EQ(c.t[0], 0);
  EXPECT_EQ(c.lc[0], 5);
  EXPECT_EQ(c.lce[0], 0.5);
  EXPECT_EQ(c.t[1], 1);
  EXPECT_EQ(copy.lc[2], 7);
  EXPECT_EQ(assigned.lc[1], 6);
  EXPECT_EQ(assigned.lc[2], 7);
}

TEST(Lcurve, TakesItsLengthFromTheTimes) {
  auto t = array("[0,1]"), lc = array("[5,6,7]"), lce = array("[1]");
  const lcurve c(t, lc, lce, 1.0);
  EXPECT_EQ(c.n, 2);
  // The other arrays keep their own lengths, neither trimmed nor padded to n.
  EXPECT_EQ(c.lc.length(), 3);
  EXPECT_EQ(c.lce.length(), 1);

  alglib::real_1d_array none;
  const lcurve empty(none, none, none, 1.0);
  EXPECT_EQ(empty.n, 0);
  EXPECT_EQ(empty.t.length(), 0);
}

}  // namespace
