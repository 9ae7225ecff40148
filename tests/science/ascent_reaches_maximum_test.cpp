#include <gtest/gtest.h>

#include <string>

#include "bench/staged_fits.h"

// The staged fits of a lag-mode run and the joint ascent from them, against
// the points found by an independent slow search (bench/reference_fit: a
// long conjugate-gradient ascent with line searches from several starts for
// the joint maximum; undamped scoring backtracked on g' F^-1 g for the lag
// model, whose gradient leaves the extension terms out, so that its fit ends
// where that gradient vanishes). On these inputs the joint model's first bin
// lies on a ridge of coherence close to 1, along which the Fisher matrix
// overstates the curvature by up to 3000: the plain scoring ascent stopped
// 4 to 46 below the maximum.

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

struct reference_case {
  const char* input;      // relative to the source tree
  double lag_stationary;  // log-likelihood where the lag model's gradient vanishes
  double joint_maximum;   // the joint model's maximum log-likelihood
};

// The ascent's stop leaves the joint fit within this of the maximum...
constexpr double kJointShortfall = 1.0;
// ...and the lag fit within this of its stationary point.
constexpr double kLagDistance = 0.5;

const reference_case kCases[] = {
    {"examples/lag.in", -141.9913, -204.89},
    {"tests/science/ridge/index1_delay2_2bins/input.txt", -815.1017, -923.73717},
    {"tests/science/ridge/index2_delay2_3bins/input.txt", -261.804, -390.43232},
    {"tests/science/ridge/index1_delay1_3bins/input.txt", -625.38644, -738.59862},
};

}  // namespace

TEST(AscentReachesMaximum, JointFitEndsAtTheMaximumAndLagFitAtItsStationaryPoint) {
  for (const reference_case& c : kCases) {
    SCOPED_TRACE(c.input);
    CaptureStdout();
    CaptureStderr();
    const staged_fits r = run_staged_fits(std::string(TDSPEC_SOURCE_DIR) + "/" + c.input, true);
    GetCapturedStdout();
    const std::string err = GetCapturedStderr();
    EXPECT_NEAR(r.jointL, c.joint_maximum, kJointShortfall);
    EXPECT_NEAR(r.lagL, c.lag_stationary, kLagDistance);
    // Every fit ended settled: nothing to warn about.
    EXPECT_EQ(err, "");
  }
}
