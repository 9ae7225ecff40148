#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "fitting/Mod.h"
#include "fitting/scripted_model.h"
#include "support/expect_close.h"
#include "support/lines.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Sums of a few steps of exactly representable size.
constexpr double kSumOfSteps = 1e-12;

// Output of one optimize call.
struct run {
  double logL;
  alglib::real_1d_array pars, perr;
  std::string out, err;
};

run optimize(Mod<scripted>& fitter, alglib::real_1d_array start) {
  run r;
  r.pars = start;
  r.perr.setlength(fitter.npar);
  CaptureStdout();
  CaptureStderr();
  r.logL = fitter.optimize(r.pars, r.perr);
  r.out = GetCapturedStdout();
  r.err = GetCapturedStderr();
  return r;
}

// One value per pass, by call number (1 .. size), the last repeated.
double at(const std::vector<double>& v, int call) {
  return v[std::min<std::size_t>(call, v.size()) - 1];
}

// One parameter with F = 1: the step is the gradient; gradient and logL per call.
scripted::rule steps(std::vector<double> gradient, std::vector<double> logL) {
  return [gradient, logL](const alglib::real_1d_array&, int call, double& L,
                          alglib::real_1d_array& g, alglib::real_2d_array& f) {
    L = at(logL, call);
    g[0] = at(gradient, call);
    f[0][0] = 1.0;
  };
}

}  // namespace

TEST(Ascent, PrintsTraceSummaryAndTableInTheirFormat) {
  // Quadratic maximum at (1.5, -0.25), Fisher diag(4, 1): one exact step
  // reaches it, the second pass has a zero gradient and a zero step, but the
  // log-likelihood rose by 2.5 in it, so a third pass confirms the maximum.
  Mod<scripted> fitter = scripted_fitter(2, quadratic(-10.0, {1.5, -0.25}, {4, 0, 0, 1}));
  run r = optimize(fitter, vec({0.5, 0.75}));
  EXPECT_EQ(r.out,
            "1 1 -12.5 1.5 -0.25 \n"
            "2 0 -10 1.5 -0.25 \n"
            "3 0 -10 1.5 -0.25 \n"
            "---------------------------------------\n"
            "1.5 -0.25 \n"
            "0.5 1 \n"
            "0 0 \n"
            "---------------------------------------\n"
            "***************************************\n"
            "\n"
            "# 0.1 0.2 0.3 \n"
            "1.500e+00 5.000e-01\n"
            "-2.500e-01 1.000e+00\n"
            "***************************************\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.logL, -10.0);
  EXPECT_EQ(std::cout.fill(), ' ');
}

TEST(Ascent, DampsStepsOnlyFromPassElevenAndOnlyWhenTheGainIsBelowTwo) {
  struct gain_case {
    const char* name;
    double rise;  // logL gained per pass
    bool damped;  // whether passes 11 on are halved
  };
  const gain_case cases[] = {{"flat log-likelihood", 0.0, true},
                             {"log-likelihood rising by 1.9", 1.9, true},
                             {"log-likelihood rising by 2", 2.0, false}};
  for (const gain_case& c : cases) {
    SCOPED_TRACE(c.name);
    const double rise = c.rise;
    Mod<scripted> fitter =
        scripted_fitter(1, [rise](const alglib::real_1d_array&, int call, double& L,
                                  alglib::real_1d_array& g, alglib::real_2d_array& f) {
          L = -1000.0 + rise * call;
          g[0] = 0.0078125;  // 2^-7: every step and half step is exact
          f[0][0] = 1.0;
        });
    run r = optimize(fitter, vec({0.0}));
    const std::vector<std::vector<double>>& seen = fitter.mods[0].seen;
    ASSERT_EQ(seen.size(), 400u);
    for (int pass = 1; pass < 400; ++pass) {
      const double step = seen[pass][0] - seen[pass - 1][0];
      const double expected = (pass >= 11 && c.damped) ? 0.00390625 : 0.0078125;
      ASSERT_EQ(step, expected) << "pass " << pass;
    }
    // A step that never shrinks: the fit runs out of passes and says so.
    const std::vector<std::string> out = lines_of(r.out);
    EXPECT_EQ(out[399].substr(0, 4), "400 ");
    EXPECT_NE(r.err.find("tdspec: warning: the fit did not converge in 400 passes"),
              std::string::npos);
    // ...and, where the log-likelihood still rose in the last pass, by how much.
    const std::string rising =
        "tdspec: warning: the fit ended at pass 400 with its "
        "log-likelihood still rising: by " +
        fit_number(rise) + " in that pass, to " + fit_number(-1000.0 + rise * 400) + "\n";
    EXPECT_EQ(r.err.find(rising) != std::string::npos, rise > 0.0) << r.err;
  }
}

TEST(Ascent, ClimbsARidgeAlongWhichTheFisherMatrixOverstatesTheCurvature) {
  // Quadratic log-likelihood with curvature H = f (u u' + eps v v') and
  // Fisher matrix f I: along v = (1, -1) / sqrt 2 each scoring step covers
  // only eps of the way. Started 0.5 along v and 0.01 along u from the
  // maximum, the first step removes the offset along u (a gain of 50), and
  // the second is below 1e-3: the plain rule stops there, 125 below the top.
  const double f = 1e6, eps = 1e-3, c = -50.0;
  const double a0 = 1.0, a1 = 2.0;
  const double h_uu = f, h_vv = f * eps;
  // H in the (p0, p1) basis: (h_uu + h_vv) / 2 on the diagonal, (h_uu - h_vv) / 2 off it.
  const double hd = 0.5 * (h_uu + h_vv), ho = 0.5 * (h_uu - h_vv);
  Mod<scripted> fitter =
      scripted_fitter(2, [=](const alglib::real_1d_array& p, int, double& L,
                             alglib::real_1d_array& g, alglib::real_2d_array& F) {
        const double x0 = a0 - p[0], x1 = a1 - p[1];
        g[0] = hd * x0 + ho * x1;
        g[1] = ho * x0 + hd * x1;
        L = c - 0.5 * (x0 * g[0] + x1 * g[1]);
        F[0][0] = F[1][1] = f;
        F[0][1] = F[1][0] = 0.0;
      });
  const double along = 0.5 / std::sqrt(2.0), across = 0.01 / std::sqrt(2.0);
  run r = optimize(fitter, vec({a0 - along + across, a1 + along + across}));
  // The searches along the step reach the top up to the doubling's grain
  // (1024 for 1 / eps).
  EXPECT_GT(r.logL, c - 0.1);
  EXPECT_LT(fitter.mods[0].calls, 40);
  EXPECT_EQ(r.err, "");
}

TEST(Ascent, BreaksACycleOfTheStepClamp) {
  // logL = -4 (x - 1.5)^2 with a Fisher matrix of 1 (an eighth of the
  // curvature): from 0 the step is +12, clamped to +3; from 3 it is -12,
  // clamped to -3, back to 0, for ever. The second clamp of opposite sign is
  // halved, which lands on the maximum; one more pass sees that it settled.
  Mod<scripted> fitter = scripted_fitter(
      1,
      [](const alglib::real_1d_array& p, int, double& L, alglib::real_1d_array& g,
         alglib::real_2d_array& F) {
        L = -4.0 * (p[0] - 1.5) * (p[0] - 1.5);
        g[0] = 8.0 * (1.5 - p[0]);
        F[0][0] = 1.0;
      },
      0, -1, step_rules::kMaxLogStep);
  run r = optimize(fitter, vec({0.0}));
  EXPECT_EQ(r.pars[0], 1.5);
  EXPECT_EQ(fitter.mods[0].calls, 4);
  EXPECT_EQ(r.err, "");
}

TEST(Ascent, StopsOnceTheLargestStepIsBelowAThousandthButNotAtIt) {
  // Steps of exactly 0.001 go on; 0.0009 stops after being applied.
  Mod<scripted> fitter = scripted_fitter(1, steps({0.001, 0.001, 0.0009, 0.5}, {-3.0}));
  run r = optimize(fitter, vec({1.0}));
  const std::vector<std::string> out = lines_of(r.out);
  EXPECT_EQ(out[0], "1 0.001 -3 1.001 ");
  EXPECT_EQ(out[1], "2 0.001 -3 1.002 ");
  EXPECT_EQ(out[2], "3 0.0009 -3 1.0029 ");
  EXPECT_EQ(out[3], "---------------------------------------");
  expect_close(r.pars[0], 1.0029, kSumOfSteps);
  EXPECT_EQ(fitter.mods[0].calls, 3);
  EXPECT_EQ(r.err, "");
}

TEST(Ascent, NaNPassesPrintNothingAndBackOffFromTheLastParametersThatGaveANumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct nan_case {
    const char* name;
    std::vector<double> gradient, logL;
    std::vector<double> seen;        // parameter of each call
    std::vector<std::string> trace;  // its trace lines
  };
  const nan_case cases[] = {
      // From the start values: a tenth of the start step 0.01 x 2, then a hundredth.
      {"at the start", {0.0}, {nan, nan, -4.0}, {2.0, 2.002, 2.0002}, {"3 0 -4 2.0002 "}},
      // After a step of 0.5 from 1: back to 1 + 0.05, then 1 + 0.005.
      {"after a step",
       {0.5, 0.5, 0.5, 0.0},
       {-4.0, nan, nan, -4.0},
       {1.0, 1.5, 1.05, 1.005},
       {"1 0.5 -4 1.5 ", "4 0 -4 1.005 "}},
  };
  for (const nan_case& c : cases) {
    SCOPED_TRACE(c.name);
    Mod<scripted> fitter = scripted_fitter(1, steps(c.gradient, c.logL));
    run r = optimize(fitter, vec({c.seen[0]}));
    const std::vector<std::vector<double>>& seen = fitter.mods[0].seen;
    ASSERT_EQ(seen.size(), c.seen.size());
    for (std::size_t k = 0; k < seen.size(); ++k) expect_close(seen[k][0], c.seen[k], kSumOfSteps);
    const std::vector<std::string> out = lines_of(r.out);
    for (std::size_t k = 0; k < c.trace.size(); ++k) EXPECT_EQ(out[k], c.trace[k]);
    EXPECT_EQ(out[c.trace.size()], "---------------------------------------");
    EXPECT_EQ(r.logL, -4.0);
  }
}

TEST(Ascent, HoldsParametersWithANegligibleGradientAndTakesErrorsFromTheLastFisherMatrix) {
  // Gradient of parameter 1 below 1e-5 in both passes: only parameter 0
  // moves, by its gradient over its own Fisher entry, and no pass makes a
  // full solve; the errors come from the inverse of the last Fisher matrix.
  const double f00 = 2.0, f01 = 0.3, f11 = 1.0;
  Mod<scripted> fitter =
      scripted_fitter(2, [=](const alglib::real_1d_array&, int call, double& L,
                             alglib::real_1d_array& g, alglib::real_2d_array& f) {
        L = -1.0;
        g[0] = call == 1 ? 0.5 : 0.0005;
        g[1] = 9e-6;
        f[0][0] = f00;
        f[0][1] = f01;
        f[1][0] = f01;
        f[1][1] = f11;
      });
  run r = optimize(fitter, vec({1.0, 2.0}));
  const std::vector<std::string> out = lines_of(r.out);
  EXPECT_EQ(out[0], "1 0.25 -1 1.25 2 ");
  EXPECT_EQ(out[1], "2 0.00025 -1 1.25025 2 ");
  // 2 x 2 inverse by hand: diag(f11, f00) / det.
  const double det = f00 * f11 - f01 * f01;
  // Cholesky inverse against the closed form: rounding only.
  const double kInverse = 1e-14;
  expect_close(r.perr[0], std::sqrt(f11 / det), kInverse);
  expect_close(r.perr[1], std::sqrt(f00 / det), kInverse);
  EXPECT_EQ(r.err, "");
}

TEST(Ascent, StopsOnASingularFisherMatrixWithAWarningAndUndefinedErrors) {
  struct singular_case {
    const char* name;
    double f00, f01, f11;
  };
  const singular_case cases[] = {{"not positive definite", 1.0, 1.0, 1.0},
                                 {"too ill-conditioned to invert", 1.0, 0.0, 1e-300},
                                 // Subnormal entries, as when the powers of every bin have
                                 // run off towards zero: the inverse overflows.
                                 {"inverse beyond the largest double", 1e-310, 0.0, 1e-310}};
  for (const singular_case& c : cases) {
    SCOPED_TRACE(c.name);
    Mod<scripted> fitter =
        scripted_fitter(2, [c](const alglib::real_1d_array&, int, double& L,
                               alglib::real_1d_array& g, alglib::real_2d_array& f) {
          L = -2.0;
          g[0] = 1.0;
          g[1] = 1.0;
          f[0][0] = c.f00;
          f[0][1] = c.f01;
          f[1][0] = c.f01;
          f[1][1] = c.f11;
        });
    run r = optimize(fitter, vec({1.0, 2.0}));
    const std::vector<std::string> out = lines_of(r.out);
    EXPECT_EQ(out[0], "1 0 -2 1 2 ");
    EXPECT_EQ(out[1], "---------------------------------------");
    EXPECT_EQ(fitter.mods[0].calls, 1);
    EXPECT_TRUE(std::isnan(r.perr[0]));
    EXPECT_TRUE(std::isnan(r.perr[1]));
    EXPECT_EQ(r.err,
              "tdspec: warning: the fit stopped on a singular Fisher matrix at pass 1: its "
              "curvature errors are not defined (the errors of parameters 0, 1 are not "
              "finite)\n");
  }
}

TEST(Ascent, GivesNaNErrorsWithAWarningWhenNoPassGaveANumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Mod<scripted> fitter = scripted_fitter(1, steps({1.0}, {nan}));
  run r = optimize(fitter, vec({1.0}));
  EXPECT_EQ(fitter.mods[0].calls, 400);
  EXPECT_EQ(lines_of(r.out)[0], "---------------------------------------");
  EXPECT_TRUE(std::isnan(r.perr[0]));
  EXPECT_TRUE(std::isnan(r.logL));
  // One warning says what happened; no second one on convergence.
  EXPECT_EQ(r.err,
            "tdspec: warning: no pass of the fit gave a log-likelihood that is a number in 400 "
            "passes: its values are the last tried and its curvature errors are not defined "
            "(the errors of parameter 0 are not finite)\n");
}

TEST(Ascent, SaysWhichPassGaveTheLastNumberWhenTheRestWereNaN) {
  // Pass 1 is a number; every later evaluation is NaN, so the trace ends at
  // pass 1 and the warning must not claim 400 passes of ascent.
  Mod<scripted> fitter = scripted_fitter(1, [](const alglib::real_1d_array&, int call, double& L,
                                               alglib::real_1d_array& g, alglib::real_2d_array& f) {
    L = call == 1 ? -1.0 : std::numeric_limits<double>::quiet_NaN();
    g[0] = 1.0;
    f[0][0] = 1.0;
  });
  run r = optimize(fitter, vec({0.0}));
  EXPECT_EQ(lines_of(r.out)[1], "---------------------------------------");
  EXPECT_EQ(r.err,
            "tdspec: warning: the fit did not converge: no pass after pass 1 of 400 gave a "
            "log-likelihood that is a number, so its values and errors are not those of a "
            "maximum\n");
}

TEST(Ascent, NamesTheParametersAndThePassWhenTheValuesAreNotFinite) {
  // A nan gradient gives a nan step: the stop test ends the fit at pass 1
  // with a nan value beside a finite error; parameter 0, whose gradient is 0,
  // stays where it is.
  Mod<scripted> fitter = scripted_fitter(2, [](const alglib::real_1d_array&, int, double& L,
                                               alglib::real_1d_array& g, alglib::real_2d_array& f) {
    L = -1.0;
    g[0] = 0.0;
    g[1] = std::numeric_limits<double>::quiet_NaN();
    f[0][0] = 1.0;
    f[0][1] = 0.0;
    f[1][0] = 0.0;
    f[1][1] = 1.0;
  });
  run r = optimize(fitter, vec({1.0, 2.0}));
  EXPECT_EQ(fitter.mods[0].calls, 1);
  EXPECT_EQ(r.perr[1], 1.0);
  EXPECT_EQ(r.err,
            "tdspec: warning: the fit ended at pass 1 with values or errors that are not finite: "
            "the values of parameter 1 are not finite\n");
}

TEST(HeldAscent, StepsOnlyTheFreeParametersAndWarnsWhenItCannotFinish) {
  // Parameter 1 held at 5: the others follow their own gradients; a constant
  // step never converges.
  Mod<scripted> fitter = scripted_fitter(3, [](const alglib::real_1d_array&, int, double& L,
                                               alglib::real_1d_array& g, alglib::real_2d_array& f) {
    L = -1.0;
    for (int i = 0; i < 3; ++i) {
      g[i] = 0.25 * (i + 1);
      for (int j = 0; j < 3; ++j) f[i][j] = (i == j) ? 1.0 : 0.0;
    }
  });
  CaptureStdout();
  CaptureStderr();
  const double L = fitter.opti(vec({0.0, 5.0, 1.0}), vec({0.0, 0.0, 0.0}), 1);
  const std::string out = GetCapturedStdout();
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(L, -1.0);
  EXPECT_EQ(lines_of(out)[0], "1 0.75 -1 0.25 5 1.75 ");
  EXPECT_EQ(lines_of(out).size(), 400u);  // trace lines only
  EXPECT_EQ(err,
            "tdspec: warning: the fit with parameter 1 held at 5 did not converge in 400 "
            "passes\n");
}

TEST(HeldAscent, SaysWhereTheTraceEndedWhenThePassesRanOutInNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct nan_case {
    const char* name;
    int numbers;  // passes that give a number before every later one is NaN
    const char* err;
  };
  const nan_case cases[] = {
      {"NaN after pass 2", 2,
       "tdspec: warning: the fit with parameter 1 held at 5 did not converge: no pass after "
       "pass 2 of 400 gave a log-likelihood that is a number\n"},
      {"NaN from the start", 0,
       "tdspec: warning: the fit with parameter 1 held at 5 gave no log-likelihood that is a "
       "number in 400 passes\n"},
  };
  for (const nan_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int numbers = c.numbers;
    Mod<scripted> fitter =
        scripted_fitter(2, [nan, numbers](const alglib::real_1d_array&, int call, double& L,
                                          alglib::real_1d_array& g, alglib::real_2d_array& f) {
          L = call <= numbers ? -1.0 : nan;
          for (int i = 0; i < 2; ++i) {
            g[i] = 1.0;
            for (int j = 0; j < 2; ++j) f[i][j] = (i == j) ? 1.0 : 0.0;
          }
        });
    CaptureStdout();
    CaptureStderr();
    fitter.opti(vec({2.0, 5.0}), vec({0.0, 0.0}), 1);
    EXPECT_EQ(lines_of(GetCapturedStdout()).size(), static_cast<std::size_t>(numbers));
    EXPECT_EQ(GetCapturedStderr(), c.err);
  }
}

TEST(HeldAscent, KeepsTheHeldParameterDuringTheBackOffBeforeTheFirstNumber) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Two NaN passes at the start, then a number with a zero gradient.
  Mod<scripted> fitter =
      scripted_fitter(2, [nan](const alglib::real_1d_array&, int call, double& L,
                               alglib::real_1d_array& g, alglib::real_2d_array& f) {
        L = call <= 2 ? nan : -1.0;
        for (int i = 0; i < 2; ++i) {
          g[i] = 0.0;
          for (int j = 0; j < 2; ++j) f[i][j] = (i == j) ? 1.0 : 0.0;
        }
      });
  CaptureStdout();
  CaptureStderr();
  const double L = fitter.opti(vec({2.0, 5.0}), vec({0.0, 0.0}), 1);
  EXPECT_EQ(lines_of(GetCapturedStdout()), std::vector<std::string>{"3 0 -1 2.0002 5 "});
  EXPECT_EQ(GetCapturedStderr(), "");
  EXPECT_EQ(L, -1.0);
  // The free parameter retreats from its start value, the held one stays.
  const std::vector<std::vector<double>>& seen = fitter.mods[0].seen;
  ASSERT_EQ(seen.size(), 3u);
  const double free_at[] = {2.0, 2.002, 2.0002};
  for (int k = 0; k < 3; ++k) {
    expect_close(seen[k][0], free_at[k], kSumOfSteps);
    EXPECT_EQ(seen[k][1], 5.0);
  }
}

TEST(HeldAscent, StopsOnASingularFisherMatrixOfTheFreeParametersWithAWarning) {
  Mod<scripted> fitter = scripted_fitter(3, [](const alglib::real_1d_array&, int, double& L,
                                               alglib::real_1d_array& g, alglib::real_2d_array& f) {
    L = -1.0;
    for (int i = 0; i < 3; ++i) {
      g[i] = 1.0;
      for (int j = 0; j < 3; ++j) f[i][j] = (i == 1 || j == 1) ? (i == j) : 1.0;
    }
  });
  CaptureStdout();
  CaptureStderr();
  fitter.opti(vec({0.0, 5.0, 1.0}), vec({0.0, 0.0, 0.0}), 1);
  const std::string out = GetCapturedStdout();
  const std::string err = GetCapturedStderr();
  EXPECT_EQ(out, "1 0 -1 0 5 1 \n");
  EXPECT_EQ(err,
            "tdspec: warning: the fit with parameter 1 held at 5 stopped on a singular Fisher "
            "matrix at pass 1\n");
}

TEST(Ascent, TakesErrorsFromTheLatestFullSolveOrFromTheLastPassOnly) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Two parameters; per pass the gradient and the Fisher matrix (f00, f01, f11).
  struct pass {
    double g0, g1, f00, f01, f11;
  };
  struct error_case {
    const char* name;
    std::vector<pass> passes;  // the last one repeats
    double perr0, perr1;
    const char* err;
  };
  const error_case cases[] = {
      // Pass 1 solves for both; pass 2 holds parameter 1, and the block of
      // parameter 0 cannot be factorised: the errors are those of pass 1.
      {"reduced pass singular after a full solve",
       {{1.0, 1.0, 4.0, 0.0, 1.0}, {1.0, 1e-6, 0.0, 0.0, 1.0}},
       0.5,
       1.0,
       "tdspec: warning: the fit stopped on a singular Fisher matrix at pass 2: its curvature "
       "errors are those of the latest full solve, at pass 1\n"},
      // Without a full solve the whole matrix of that pass cannot be inverted either.
      {"reduced pass singular without a full solve",
       {{1.0, 1e-6, 0.0, 0.0, 1.0}},
       nan,
       nan,
       "tdspec: warning: the fit stopped on a singular Fisher matrix at pass 1: its curvature "
       "errors are not defined (the errors of parameters 0, 1 are not finite)\n"},
      // Only reduced passes; the last one's matrix has an infinite entry
      // outside the solved block: an older finite matrix is not used.
      {"last pass's Fisher matrix not finite",
       {{0.5, 1e-6, 2.0, 0.0, 1.0}, {1e-4, 1e-6, 2.0, 0.0, inf}},
       nan,
       nan,
       "tdspec: warning: the Fisher matrix of the fit's last pass is not finite: its curvature "
       "errors are not defined (the errors of parameters 0, 1 are not finite)\n"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<pass> passes = c.passes;
    Mod<scripted> fitter =
        scripted_fitter(2, [passes](const alglib::real_1d_array&, int call, double& L,
                                    alglib::real_1d_array& g, alglib::real_2d_array& f) {
          const pass& p = passes[std::min<std::size_t>(call, passes.size()) - 1];
          L = -1.0;
          g[0] = p.g0;
          g[1] = p.g1;
          f[0][0] = p.f00;
          f[0][1] = p.f01;
          f[1][0] = p.f01;
          f[1][1] = p.f11;
        });
    run r = optimize(fitter, vec({1.0, 2.0}));
    EXPECT_EQ(fitter.mods[0].calls, static_cast<int>(passes.size()));
    expect_close(r.perr[0], c.perr0, kSumOfSteps);
    expect_close(r.perr[1], c.perr1, kSumOfSteps);
    EXPECT_EQ(r.err, c.err);
  }
}
