#ifndef TDSPEC_FITTING_SCAN_H
#define TDSPEC_FITTING_SCAN_H

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "models/text.h"

// Rules of the profile-likelihood scan.
namespace profile {
// 2 (L0 - L) = 1 marks the one-sigma point of one parameter.
constexpr double kDelta = 1.0;
// The bisection stops once |d - 1| is within this.
constexpr double kTolerance = 1e-3;
// The first bracket point lies this many curvature errors from the fit.
constexpr int kFirstMultiple = 2;
// Bracket points per parameter: a profile whose d is still below 1 after them
// is too flat on that side (a bin swamped by the noise): the error is a lower
// bound.
constexpr int kMaxBracket = 50;
// Bisection steps per parameter: more than a double interval can be halved
// usefully, so reaching it means the profile jumps across d = 1.
constexpr int kMaxBisect = 60;
}  // namespace profile

// A number in the streams' default format, for the warnings.
inline std::string fit_number(double v) { return number_text(v); }

// One side of the profile scan of one parameter, from the fit x0 with
// curvature error s > 0 and log-likelihood L0: the bracket points
// x0 + k s, k = 2, 3, ... on the side of dir, until d = 2 (L0 - L) reaches 1,
// then the bisection between the fit and the last bracket point until d is
// within kTolerance of 1. It asks for one profile value at a time
// (next_value) and takes it back (take). The bracket points are known in
// advance (bracket_value), so that they may be evaluated ahead; the scan
// takes them in their order and stops where the serial scan stops.
class profile_scan {
 public:
  profile_scan(double L0, double x0, double s, int dir) : L0_(L0), x0_(x0), s_(s), dir_(dir) {}

  bool done() const { return phase_ == phase::kDone; }
  bool bracketing() const { return phase_ == phase::kBracket; }
  // Index of the bracket point needed next: 0 for the point 2 s from the fit.
  int bracket_index() const { return points_; }
  double bracket_value(int index) const {
    const int k = (profile::kFirstMultiple + index) * dir_;
    return x0_ + k * s_;
  }
  // The trial value whose profile log-likelihood is needed next.
  double next_value() const { return bracketing() ? bracket_value(points_) : mid_; }

  // Takes the profile log-likelihood L at next_value(); a bisection step
  // appends its "+++ L0 Lm x0 x d" line to lines.
  void take(double L, std::ostream& lines) {
    using namespace profile;
    if (bracketing()) {
      xk_ = bracket_value(points_);
      d_ = 2.0 * (L0_ - L);
      ++points_;
      if (d_ < kDelta && points_ < kMaxBracket) return;
      if (d_ < kDelta) {
        phase_ = phase::kDone;
        x_ = xk_;
        lower_bound_ = true;
        return;
      }
      lo_ = x0_;
      hi_ = xk_;
      x_ = xk_;
    } else {
      x_ = mid_;
      d_ = 2.0 * (L0_ - L);
      lines << "+++ " << L0_ << " " << L << " " << x0_ << " " << x_ << " " << d_ << std::endl;
      if (d_ < kDelta)
        lo_ = x_;
      else
        hi_ = x_;
      ++steps_;
    }
    next_bisection();
  }

  // Once done: the error on this side, the distance from the fit to the last
  // trial value evaluated, positive on the side of dir.
  double error() const { return (x_ - x0_) * dir_; }
  // Once done: what the scan of par could not settle, or empty.
  std::string trouble(const std::string& par) const {
    using namespace profile;
    if (lower_bound_)
      return "the error of " + par + " is a lower bound: its profile does not fall far enough on " +
             "that side (d = " + fit_number(d_) + " at " + fit_number(error()) + " from the fit, " +
             std::to_string(kMaxBracket) + " bracket points)";
    if (std::isnan(d_))
      return "the profile of " + par + " is not a number at " + fit_number(x_) +
             ": its error is the distance to that point";
    if (unsettled_)
      return "the error of " + par + " is not settled: its profile jumps across d = 1 between " +
             fit_number(lo_) + " and " + fit_number(hi_) + " (d = " + fit_number(d_) + " at " +
             fit_number(x_) + " after " + std::to_string(steps_) + " bisection steps)";
    return "";
  }

 private:
  enum class phase { kBracket, kBisect, kDone };

  // The next bisection point, or the end of the scan.
  void next_bisection() {
    using namespace profile;
    phase_ = phase::kDone;
    if (!(std::fabs(d_ - kDelta) > kTolerance)) return;
    const double mid = (hi_ + lo_) * 0.5;
    if (steps_ == kMaxBisect || mid == lo_ || mid == hi_) {
      unsettled_ = true;
      return;
    }
    mid_ = mid;
    phase_ = phase::kBisect;
  }

  const double L0_, x0_, s_;
  const int dir_;
  phase phase_ = phase::kBracket;
  int points_ = 0;  // bracket points taken
  int steps_ = 0;   // bisection steps taken
  double d_ = 0.0, xk_ = 0.0, x_ = 0.0, lo_ = 0.0, hi_ = 0.0, mid_ = 0.0;
  bool lower_bound_ = false;
  bool unsettled_ = false;
};

#endif
