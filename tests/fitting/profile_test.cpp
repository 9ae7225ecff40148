#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "fitting/Mod.h"
#include "fitting/curves.h"
#include "fitting/scripted_model.h"
#include "models/psd.h"
#include "support/expect_close.h"
#include "support/lines.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// The bisection stops once 2 (L0 - L) is within this of 1.
constexpr double kScanBand = 1e-3;
// What the held ascent leaves of the profile when it stops on a step below
// 1e-3 short of the fixed point, and what the brute-force reference leaves.
constexpr double kAscentSlack = 1e-4;

// Output of one scan.
template <class T>
struct scan {
  alglib::real_1d_array pars, perr;
  std::string out, err;
};

template <class T>
scan<T> run_errors(Mod<T>& fitter, alglib::real_1d_array start, int dir, bool avg = false) {
  scan<T> s;
  s.pars = start;
  s.perr.setlength(fitter.npar);
  CaptureStdout();
  CaptureStderr();
  if (avg)
    fitter.errors_avg(s.pars, s.perr);
  else
    fitter.errors(s.pars, s.perr, dir);
  s.out = GetCapturedStdout();
  s.err = GetCapturedStderr();
  return s;
}

// The output after the fit's result table: the scan lines and the final table.
std::vector<std::string> scan_lines(const std::string& out) {
  const std::vector<std::string> all = lines_of(out);
  int frames = 0;
  std::size_t k = 0;
  while (k < all.size() && frames < 2) frames += all[k++] == std::string(39, '*');
  return std::vector<std::string>(all.begin() + k, all.end());
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

double fit_logL(Mod<psd10>& fitter, alglib::real_1d_array start) {
  alglib::real_1d_array perr;
  perr.setlength(fitter.npar);
  CaptureStdout();
  const double L0 = fitter.optimize(start, perr);
  GetCapturedStdout();
  return L0;
}

// Profile of a two-bin power spectrum by brute force: the other bin at the
// root of its own gradient component (the fixed point of a scoring ascent;
// the covariance derivatives leave the extension terms out, so it is not
// exactly the maximum of the log-likelihood), found by a grid and bisection.
double profile_two_bin(Mod<psd10>& fitter, int j, double x, double around) {
  alglib::real_1d_array p, g;
  alglib::real_2d_array f;
  p.setlength(2);
  g.setlength(2);
  f.setlength(2, 2);
  p[j] = x;
  const int other = 1 - j;
  auto slope = [&](double y) {
    double L = 0.0;
    p[other] = y;
    fitter.dlikelihood(p, L, g, f);
    return g[other];
  };
  double a = around - 3.0, b = a;
  while (slope(b + 0.05) > 0.0 && b < around + 3.0) b += 0.05;
  a = b;
  b += 0.05;
  for (int it = 0; it < 60; ++it) {
    const double m = 0.5 * (a + b);
    (slope(m) > 0.0 ? a : b) = m;
  }
  p[other] = 0.5 * (a + b);
  return fitter.loglikelihood(p);
}

// One parameter whose log-likelihood falls as -0.5 p^2 above 0 and as
// -0.5 (p / 2)^2 below: the one-sigma points lie at +1 and -2.
void asymmetric(const alglib::real_1d_array& p, int, double& L, alglib::real_1d_array& g,
                alglib::real_2d_array& f) {
  const double c = p[0] >= 0.0 ? 1.0 : 0.25;
  L = -0.5 * c * p[0] * p[0];
  g[0] = -c * p[0];
  f[0][0] = c;
}

}  // namespace

TEST(ProfileErrors, FindTheOneSigmaPointsOfAQuadraticProfileInTheScannedRange) {
  // Maximum at a; the profile of parameter j falls as (x - a_j)^2 / (2 (F^-1)_jj).
  const std::vector<double> a = {0.3, -1.0, 2.0};
  const std::vector<double> F = {2.0, 0.5, 0.0, 0.5, 1.0, 0.2, 0.0, 0.2, 3.0};
  Mod<scripted> fitter = scripted_fitter(3, quadratic(-5.0, a, F), 1, 3);
  scan<scripted> s = run_errors(fitter, vec({0.3, -1.0, 2.0}), -1);

  // (F^-1)_jj by cofactors.
  const double det = F[0] * (F[4] * F[8] - F[5] * F[7]) - F[1] * (F[3] * F[8] - F[5] * F[6]) +
                     F[2] * (F[3] * F[7] - F[4] * F[6]);
  const double inv[3] = {(F[4] * F[8] - F[5] * F[7]) / det, (F[0] * F[8] - F[2] * F[6]) / det,
                         (F[0] * F[4] - F[1] * F[3]) / det};
  // Outside the range: the curvature error; inside: within the band of d = 1,
  // so within half of it relative to sqrt(inv).
  expect_close(s.perr[0], std::sqrt(inv[0]), 1e-14);
  for (int j = 1; j < 3; ++j) {
    SCOPED_TRACE(j);
    expect_close(s.perr[j], std::sqrt(inv[j]), 0.5 * kScanBand);
    EXPECT_EQ(s.pars[j], a[j]);
  }

  const std::vector<std::string> lines = scan_lines(s.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], "******* par 1 *******");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(count(s.out, "******* par "), 2);
  EXPECT_EQ(count(s.out, "\n\n******* par 2 *******\n\n"), 1);
  EXPECT_EQ(count(s.out, "******* par 0"), 0);
  // Every "+++ " line: L0, Lm, x0, x, d, separated by single blanks.
  for (const std::string& line : lines) {
    if (line.rfind("+++ ", 0) != 0) continue;
    std::istringstream in(line.substr(4));
    double L0, Lm, x0, x, d;
    ASSERT_TRUE(in >> L0 >> Lm >> x0 >> x >> d) << line;
    EXPECT_EQ(L0, -5.0);
    EXPECT_TRUE(x0 == -1.0 || x0 == 2.0) << line;
    EXPECT_NE(line.back(), ' ');
  }
  EXPECT_EQ(lines.back(), std::string(39, '*'));
  EXPECT_EQ(s.err, "");
}

TEST(ProfileErrors, AverageTheUpwardAndDownwardScansAndPrintBothTables) {
  Mod<scripted> fitter = scripted_fitter(1, asymmetric);
  scan<scripted> s = run_errors(fitter, vec({0.0}), 0, true);
  // Upward by bisection to within the band; downward the first bracket point,
  // 2 s = 2, gives d = 1 exactly and ends the scan with no bisection.
  expect_close(s.perr[0], 1.5, 0.5 * kScanBand);
  const std::vector<std::string> lines = lines_of(s.out);
  std::vector<std::string> values;  // the value line of every result table
  for (std::size_t k = 0; k + 1 < lines.size(); ++k)
    if (lines[k].rfind("# ", 0) == 0) values.push_back(lines[k + 1]);
  ASSERT_EQ(values.size(), 4u);  // fit, upward scan, refit, downward scan
  EXPECT_EQ(values[0], "0.000e+00 1.000e+00");
  EXPECT_EQ(values[1].substr(0, 10), "0.000e+00 ");
  expect_close(std::stod(values[1].substr(10)), 1.0, 0.5 * kScanBand + 5e-4);  // 3 digits shown
  EXPECT_EQ(values[2], "0.000e+00 1.000e+00");
  EXPECT_EQ(values[3], "0.000e+00 2.000e+00");
  const std::size_t refit = s.out.find("---", s.out.find("******* par 0"));
  EXPECT_EQ(count(s.out.substr(refit), "+++ "), 0);
  EXPECT_GT(count(s.out.substr(0, refit), "+++ "), 0);
  // A held ascent without free parameters: one line, no step.
  EXPECT_NE(s.out.find("\n\n1 -1e+20 -2 2 \n"), std::string::npos);
  EXPECT_NE(s.out.find("\n1 -1e+20 -0.5 -2 \n"), std::string::npos);
}

TEST(ProfileErrors, OfAOneBinSpectrumTakeOneLineForEveryHeldAscent) {
  Mod<psd10> fitter({red_curve(24, 0.9, 1.0, 0.3, 7)}, edges({0.05, 0.5}));
  const double L0 = fit_logL(fitter, vec({0.0}));
  scan<psd10> s = run_errors(fitter, vec({0.0}), -1);
  const std::vector<std::string> lines = scan_lines(s.out);
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[1], "******* par 0 *******");
  int held = 0, bisections = 0;
  for (std::size_t k = 3; k < lines.size() && lines[k] != std::string(39, '*'); ++k) {
    if (lines[k].rfind("+++ ", 0) == 0) {
      ++bisections;
    } else {
      ++held;
      EXPECT_EQ(lines[k].substr(0, 10), "1 -1e+20 -") << lines[k];
    }
  }
  EXPECT_EQ(held, bisections + 1);  // the bracket point, then one per bisection step
  const double x = s.pars[0] - s.perr[0];
  EXPECT_GT(s.perr[0], 0.0);
  EXPECT_LE(std::fabs(2.0 * (L0 - fitter.loglikelihood(vec({x}))) - 1.0), kScanBand);
  EXPECT_EQ(s.err, "");
}

TEST(ProfileErrors, OfATwoBinSpectrumReachTheBruteForceProfile) {
  Mod<psd10> fitter({red_curve(24, 0.9, 1.0, 0.3, 7), red_curve(16, 0.9, 1.0, 0.3, 8)},
                    edges({0.05, 0.15, 0.5}));
  const double L0 = fit_logL(fitter, vec({0.0, 0.0}));
  scan<psd10> s = run_errors(fitter, vec({0.0, 0.0}), -1);
  EXPECT_EQ(count(s.out, "\n\n******* par 0 *******\n\n"), 1);
  EXPECT_EQ(count(s.out, "\n\n******* par 1 *******\n\n"), 1);
  EXPECT_LT(s.out.find("par 0"), s.out.find("par 1"));
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    EXPECT_GT(s.perr[j], 0.0);
    const double d = 2.0 * (L0 - profile_two_bin(fitter, j, s.pars[j] - s.perr[j], s.pars[1 - j]));
    EXPECT_LE(std::fabs(d - 1.0), kScanBand + kAscentSlack);
  }
  EXPECT_EQ(s.err, "");
}

TEST(ProfileErrors, OfABinSwampedByTheNoiseEndWithALowerBoundAndAWarning) {
  // Very red noise under large errors: the upper bin's power lies far below
  // the noise, and lowering it further hardly changes the likelihood.
  Mod<psd10> fitter({red_curve(24, 0.98, 0.3, 1.0, 7)}, edges({0.04, 0.12, 0.5}));
  alglib::real_1d_array fit = vec({0.0, 0.0}), curvature;
  curvature.setlength(2);
  CaptureStdout();
  fitter.optimize(fit, curvature);
  GetCapturedStdout();
  scan<psd10> s = run_errors(fitter, vec({0.0, 0.0}), -1);
  EXPECT_EQ(count(s.err, "tdspec: warning: the error of parameter 1 is a lower bound"), 1);
  EXPECT_EQ(count(s.err, "tdspec: warning:"), 1);
  // The last of the 50 bracket points lies 51 curvature errors below the fit.
  const double reached = ((fit[1] + (-51) * curvature[1]) - fit[1]) * -1;
  EXPECT_EQ(s.perr[1], reached);
  EXPECT_GT(s.perr[0], 0.0);
  EXPECT_TRUE(std::isfinite(s.perr[0]));
  EXPECT_EQ(scan_lines(s.out).back(), std::string(39, '*'));
}

TEST(ProfileErrors, KeepACurvatureErrorThatIsNotPositiveWithAWarning) {
  // A singular Fisher matrix leaves the curvature errors undefined.
  Mod<scripted> fitter = scripted_fitter(2, [](const alglib::real_1d_array&, int, double& L,
                                               alglib::real_1d_array& g, alglib::real_2d_array& f) {
    L = -1.0;
    g[0] = g[1] = 1.0;
    f[0][0] = f[0][1] = f[1][0] = f[1][1] = 1.0;
  });
  scan<scripted> s = run_errors(fitter, vec({1.0, 2.0}), -1);
  EXPECT_TRUE(std::isnan(s.perr[0]));
  EXPECT_TRUE(std::isnan(s.perr[1]));
  EXPECT_EQ(fitter.mods[0].calls, 1);  // the fit's one pass, no held ascent
  const std::vector<std::string> lines = scan_lines(s.out);
  const std::vector<std::string> expected = {"", "******* par 0 *******", "",
                                             "", "******* par 1 *******", ""};
  ASSERT_GE(lines.size(), expected.size());
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(lines[k], expected[k]);
  EXPECT_EQ(lines[expected.size()], std::string(39, '*'));
  EXPECT_EQ(count(s.err, "not a positive number: its profile is not scanned"), 2);
}

TEST(ProfileErrors, EndTheBisectionWhereTheProfileJumpsAcrossOneWithAWarning) {
  struct jump_case {
    const char* name;
    double at;            // the profile drops by 100 below this value
    const char* ends_by;  // what ends the bisection
  };
  const jump_case cases[] = {{"interval stops shrinking", -1.0, "bisection steps)"},
                             {"bisection bound", -1e-30, "after 60 bisection steps)"}};
  for (const jump_case& c : cases) {
    SCOPED_TRACE(c.name);
    const double at = c.at;
    Mod<scripted> fitter =
        scripted_fitter(1, [at](const alglib::real_1d_array& p, int, double& L,
                                alglib::real_1d_array& g, alglib::real_2d_array& f) {
          L = p[0] > at ? -0.25 * p[0] * p[0] : -100.0;
          g[0] = p[0] > at ? -0.5 * p[0] : 0.0;
          f[0][0] = 0.5;
        });
    scan<scripted> s = run_errors(fitter, vec({0.0}), -1);
    expect_close(s.perr[0], -at, 1e-12, 1e-17);
    EXPECT_EQ(count(s.err,
                    "tdspec: warning: the error of parameter 0 is not settled: its "
                    "profile jumps across d = 1"),
              1);
    EXPECT_EQ(count(s.err, c.ends_by), 1);
    EXPECT_LE(count(s.out, "+++ "), 60);
  }
}

// A parameter that the data stop constraining once another is held away from
// its fit makes every held fit of that scan stop on a singular Fisher matrix:
// one warning for the scan, not one for each held fit.
TEST(ProfileErrors, ReportHeldFitsOnASingularFisherMatrixOncePerScannedParameter) {
  Mod<scripted> fitter = scripted_fitter(2, [](const alglib::real_1d_array& p, int, double& L,
                                               alglib::real_1d_array& g, alglib::real_2d_array& f) {
    L = -0.5 * (p[0] * p[0] + p[1] * p[1]);
    g[0] = -p[0];
    g[1] = -p[1];
    f[0][0] = 1.0;
    f[0][1] = f[1][0] = 0.0;
    f[1][1] = p[0] == 0.0 ? 1.0 : 0.0;
  });
  const scan<scripted> s = run_errors(fitter, vec({0.0, 0.0}), +1);
  EXPECT_EQ(count(s.err, "tdspec: warning:"), 1) << s.err;
  EXPECT_EQ(count(s.err, "held fits in the scan of parameter 0 stopped on a singular Fisher"), 1)
      << s.err;
  // The profile is exact where the held fits stop: d = x^2 crosses 1 at 1.
  expect_close(s.perr[0], 1.0, kScanBand);
  expect_close(s.perr[1], 1.0, kScanBand);
}

TEST(ProfileErrors, SayWhenAHeldFitOfTheScanRisesAboveTheFit) {
  // One parameter with a quadratic log-likelihood around 1 (curvature error
  // 0.5), except a plateau at +10 from 1.75 up: the first upward bracket
  // point, at 2, lies above the fit, so the fit is not the maximum.
  Mod<scripted> fitter = scripted_fitter(1, [](const alglib::real_1d_array& p, int, double& L,
                                               alglib::real_1d_array& g, alglib::real_2d_array& f) {
    const double x = p[0] - 1.0;
    L = x > 0.75 ? 10.0 : -2.0 * x * x;
    g[0] = x > 0.75 ? 0.0 : -4.0 * x;
    f[0][0] = 4.0;
  });
  scan<scripted> s = run_errors(fitter, vec({1.0}), +1);
  EXPECT_EQ(count(s.err,
                  "tdspec: warning: the fit's log-likelihood 0 is below the best that a held fit "
                  "of its scan found, 10 (parameter 0 held at 2): the fit is not at the maximum, "
                  "and its profile errors are measured from below it\n"),
            1)
      << s.err;
  // Below, as a regular scan, no such line.
  scan<scripted> down = run_errors(fitter, vec({1.0}), -1);
  EXPECT_EQ(count(down.err, "below the best"), 0) << down.err;
}
