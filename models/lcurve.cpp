/*
 * Fills and duplicates light-curve records; both copy operations list the fields by hand, so a new
 * field must be added to each.
 */
#include "models/lcurve.h"

lcurve::lcurve(alglib::real_1d_array& t_in, alglib::real_1d_array& lc_in,
               alglib::real_1d_array& lce_in, double dt_in)
    : n(0), dt(0.0) {
  t = t_in;
  lc = lc_in;
  lce = lce_in;
  // ALGLIB's length type can be wider than int, hence the cast; an empty t gives n = 0.
  n = static_cast<int>(t.length());
  dt = dt_in;
}

lcurve::lcurve(const lcurve& other)
    : n(other.n), dt(other.dt), lc(other.lc), lce(other.lce), t(other.t) {}

lcurve& lcurve::operator=(const lcurve& other) {
  n = other.n;
  dt = other.dt;
  lc = other.lc;
  lce = other.lce;
  t = other.t;
  return *this;
}

// Members are released in reverse order: t, then lce, then lc.
lcurve::~lcurve() = default;
