#include "models/phase.h"

#include <cmath>
#include <limits>

#include "models/math_constants.h"

namespace {

// Fitted phases lie within a few turns of the interval; beyond this many
// turns the one-turn loop is replaced by the remainder so that huge phases
// cost no time (and phases where phase - 2 pi == phase still end).
constexpr int kMaxTurns = 64;

}  // namespace

double wrap_phase(double phase) {
  if (std::isnan(phase)) return phase;
  if (std::isinf(phase)) return std::numeric_limits<double>::quiet_NaN();
  double wrapped = phase;
  int turns = 0;
  while (wrapped > kPi && turns < kMaxTurns) {
    wrapped -= kTwoPi;
    ++turns;
  }
  while (wrapped < -kPi && turns < kMaxTurns) {
    wrapped += kTwoPi;
    ++turns;
  }
  // Still outside after the allowed turns: the remainder is exact and its
  // magnitude is at most kTwoPi / 2 = kPi, so it lands in [-pi, pi].
  if (wrapped > kPi || wrapped < -kPi) wrapped = std::remainder(phase, kTwoPi);
  return wrapped;
}

void normalise_cross(double& amp, double& phase) {
  if (amp < 0) {
    amp = -amp;
    phase += kPi;
  }
  phase = wrap_phase(phase);
}
