#ifndef TDSPEC_TESTS_SUPPORT_ARRAYS_H
#define TDSPEC_TESTS_SUPPORT_ARRAYS_H

#include <ap.h>

#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

// ALGLIB vectors from lists, and bit-for-bit comparison, for the tests.

inline alglib::real_1d_array vec(std::initializer_list<double> values) {
  alglib::real_1d_array a;
  a.setlength(static_cast<alglib::ae_int_t>(values.size()));
  int i = 0;
  for (double v : values) a[i++] = v;
  return a;
}

inline alglib::real_1d_array vec(const std::vector<double>& values) {
  alglib::real_1d_array a;
  a.setlength(static_cast<alglib::ae_int_t>(values.size()));
  for (std::size_t i = 0; i < values.size(); ++i) a[static_cast<int>(i)] = values[i];
  return a;
}

// The same 64 bits (so 0 and -0 differ), or both NaN.
inline bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The same length and every entry the same bits, or both NaN.
inline bool same_bits(const alglib::real_1d_array& a, const alglib::real_1d_array& b) {
  if (a.length() != b.length()) return false;
  for (int i = 0; i < a.length(); ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

#endif
