/*
 * Checks the log10 and linear forms of the lag model against values rebuilt outside it. The two
 * case structs hand the typed contract suite a model, a parameter vector and element-wise formulas
 * for covariance and derivatives. Those formulas read the model's own kernels, so a separate test
 * compares covariance elements with a numerical integral that uses none of them. The remaining
 * tests cover layout, step limits, phase wrapping, the printed table and the scan range. Two
 * orderings run through all of it: samples of the first curve come before those of the second, and
 * amplitudes of all bins come before the phases.
 */
#include "models/lag.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "models/phase.h"
#include "support/expect_close.h"
#include "support/model_contract.h"
#include "support/model_fixtures.h"

namespace {

using fixtures::kLn10;
using fixtures::kPi;
using fixtures::kTwoPi;

// Closed-form kernels against composite Simpson sums of 1e5 panels per
// interval (error ~1e-10 for the fixtures' time differences).
constexpr double kQuadrature = 1e-8;

// Log10 spectra of both curves, then entries the model must ignore (the
// lag-mode run passes a vector in the joint layout).
alglib::real_1d_array log_spectra() {
  // Entries 0 to 2 belong to the first curve and 3 to 5 to the second. As log10 powers the
  // trailing values are so extreme that reading one by mistake could not go unnoticed.
  return fixtures::vec({1.0, 0.5, 0.0, 0.8, 0.4, -0.1, 99.0, 99.0, 99.0, -99.0, -99.0, -99.0});
}
alglib::real_1d_array linear_spectra() {
  // Close to the powers of the log10 set but not equal to them: the second entry is 3.0 where
  // 10^0.5 is about 3.16.
  return fixtures::vec({10.0, 3.0, 1.0, 6.0, 2.5, 0.8, 1e99, 1e99, 1e99, -1e99, -1e99, -1e99});
}

// Dense pair covariance from the model's kernels: auto blocks from the fixed
// linear spectra p1, p2, cross block (second-curve row, first-curve column)
// from linear amplitudes a and phases phi; extension terms when ext.
double dense_pair_cov(const mod& m, int n1, const double* p1, const double* p2, const double* a,
                      const double* phi, bool ext, int i, int l) {
  const int last = m.nfq - 1;
  double sum = 0.0;
  // Only this orientation reaches the cross formula. With i < n1 <= l the code would fall through
  // to the auto sum, so callers must ask for the lower triangle, i >= l.
  if (i >= n1 && l < n1) {
    for (int k = 0; k < m.nfq; ++k) {
      // By the addition formula, cos(phi) K - sin(phi) S is the integral of cos(2 pi f tau + phi),
      // where K and S hold the cosine and sine parts. The phase therefore never needs an integral
      // of its own.
      sum +=
          a[k] * (std::cos(phi[k]) * m.cos_kern[k](i, l) - std::sin(phi[k]) * m.sin_kern[k](i, l));
    }
    if (ext) {
      // The extension below the lowest edge reuses amplitude and phase of bin 0 at twice the
      // weight; the one above the highest edge reuses the last bin at half the weight and sits in
      // slot 2.
      sum +=
          2.0 * a[0] *
          (std::cos(phi[0]) * m.ext_cos_kern[0](i, l) - std::sin(phi[0]) * m.ext_sin_kern[0](i, l));
      sum += 0.5 * a[last] *
             (std::cos(phi[last]) * m.ext_cos_kern[2](i, l) -
              std::sin(phi[last]) * m.ext_sin_kern[2](i, l));
    }
    // Leaving here keeps the noise term below out of the cross block.
    return sum;
  }
  // Looking at i alone is enough, because both samples lie on the same curve once the cross case
  // has returned.
  const double* p = i < n1 ? p1 : p2;
  for (int k = 0; k < m.nfq; ++k) sum += p[k] * m.cos_kern[k](i, l);
  if (ext) {
    sum += 2.0 * p[0] * m.ext_cos_kern[0](i, l);
    sum += 0.5 * p[last] * m.ext_cos_kern[2](i, l);
  }
  if (i == l) sum += fixtures::pair_noise(fixtures::first_curve(), fixtures::second_curve(), i);
  return sum;
}

// Dense derivative of the cross block with respect to the amplitude
// (factor f_amp on cos K - sin S) or the phase (amplitude a on -sin K - cos S)
// of bin k; zero in both auto blocks.
double dense_cross_derivative(const mod& m, int n1, int k, bool phase, double factor, double phi,
                              int i, int l) {
  const bool i_second = i >= n1, l_second = l >= n1;
  // The auto blocks depend on the fixed spectra alone, so no fitted parameter moves them.
  if (i_second == l_second) return 0.0;
  // Elements (i, l) and (l, i) are both mapped to the same kernel entry, which makes the
  // derivative symmetric. The order matters for the sine kernel, whose sign follows the sign of
  // the time difference.
  const int r = i_second ? i : l;  // second-curve sample
  const int c = i_second ? l : i;  // first-curve sample
  const double kk = m.cos_kern[k](r, c), ss = m.sin_kern[k](r, c);
  if (phase) return factor * (-std::sin(phi) * kk - std::cos(phi) * ss);
  return factor * (std::cos(phi) * kk - std::sin(phi) * ss);
}

lcurve lc1() { return fixtures::to_lcurve(fixtures::first_curve()); }
lcurve lc2() { return fixtures::to_lcurve(fixtures::second_curve()); }
int first_length() { return static_cast<int>(fixtures::first_curve().t.size()); }

// Log10 form: spectra and amplitudes are raised to powers of ten before entering the dense sum,
// phases go in unchanged, and the extension terms are included.
struct Lag10Case {
  using Model = lag10;
  static Model build() { return lag10(lc1(), lc2(), fixtures::bin_edges(), log_spectra()); }
  static alglib::real_1d_array pars() { return fixtures::vec({0.6, 0.2, -0.3, 0.4, -1.1, 2.5}); }
  static double cov(const Model& m, const alglib::real_1d_array& pars, int i, int l) {
    const alglib::real_1d_array s = log_spectra();
    double p1[fixtures::kBins], p2[fixtures::kBins], a[fixtures::kBins], phi[fixtures::kBins];
    for (int k = 0; k < fixtures::kBins; ++k) {
      p1[k] = std::pow(10.0, s[k]);
      p2[k] = std::pow(10.0, s[fixtures::kBins + k]);
      a[k] = std::pow(10.0, pars[k]);
      phi[k] = pars[fixtures::kBins + k];
    }
    return dense_pair_cov(m, first_length(), p1, p2, a, phi, true, i, l);
  }
  static double dcov(const Model& m, const alglib::real_1d_array& pars, int j, int i, int l) {
    // With three bins, j = 4 gives k = 1 and phase = true, so the derivative is with respect to
    // pars[4] = -1.1.
    const int k = j % fixtures::kBins;
    const bool phase = j >= fixtures::kBins;
    const double a = std::pow(10.0, pars[k]);
    // The amplitude is 10^p, whose derivative is ln(10) 10^p. For a phase the amplitude is a plain
    // factor.
    return dense_cross_derivative(m, first_length(), k, phase, phase ? a : kLn10 * a,
                                  pars[fixtures::kBins + k], i, l);
  }
};

// Linear form: spectra and amplitudes enter the dense sum as they are, without extension terms.
struct LagCase {
  using Model = lag;
  static Model build() { return lag(lc1(), lc2(), fixtures::bin_edges(), linear_spectra()); }
  static alglib::real_1d_array pars() { return fixtures::vec({4.0, 1.6, 0.5, 0.4, -1.1, 2.5}); }
  static double cov(const Model& m, const alglib::real_1d_array& pars, int i, int l) {
    const alglib::real_1d_array s = linear_spectra();
    // Each content pointer is split at kBins: spectra into first and second curve, parameters into
    // amplitudes and phases.
    return dense_pair_cov(m, first_length(), s.getcontent(), s.getcontent() + fixtures::kBins,
                          pars.getcontent(), pars.getcontent() + fixtures::kBins, false, i, l);
  }
  static double dcov(const Model& m, const alglib::real_1d_array& pars, int j, int i, int l) {
    const int k = j % fixtures::kBins;
    const bool phase = j >= fixtures::kBins;
    // The covariance is linear in the amplitude, so its derivative carries the factor 1 and does
    // not depend on pars[k].
    return dense_cross_derivative(m, first_length(), k, phase, phase ? pars[k] : 1.0,
                                  pars[fixtures::kBins + k], i, l);
  }
};

using LagCases = ::testing::Types<Lag10Case, LagCase>;
INSTANTIATE_TYPED_TEST_SUITE_P(Lag, ModelContract, LagCases);

TEST(Lag, PairLayoutPutsTheFirstCurveFirstEachMinusItsOwnMean) {
  const lag10 log_model = Lag10Case::build();
  const lag linear_model = LagCase::build();
  const alglib::real_1d_array s = log_spectra();
  const alglib::real_1d_array linear = linear_spectra();
  for (const mod* m :
       {static_cast<const mod*>(&log_model), static_cast<const mod*>(&linear_model)}) {
    fixtures::expect_pair_layout(*m, fixtures::first_curve(), fixtures::second_curve());
    EXPECT_EQ(m->npar, 2 * fixtures::kBins);
  }
  EXPECT_EQ(log_model.n_lc1, first_length());
  EXPECT_EQ(linear_model.n_lc1, first_length());
  for (int k = 0; k < fixtures::kBins; ++k) {
    SCOPED_TRACE("bin " + std::to_string(k));
    EXPECT_EQ(log_model.icx[k], k);
    EXPECT_EQ(log_model.iphi[k], fixtures::kBins + k);
    EXPECT_EQ(linear_model.icx[k], k);
    EXPECT_EQ(linear_model.iphi[k], fixtures::kBins + k);
    // The log10 model stores its spectra already converted to linear power, while the linear model
    // must keep its input values exactly.
    expect_close(log_model.psd1[k], std::pow(10.0, s[k]), 0.0);
    expect_close(log_model.psd2[k], std::pow(10.0, s[fixtures::kBins + k]), 0.0);
    EXPECT_EQ(linear_model.psd1[k], linear[k]);
    EXPECT_EQ(linear_model.psd2[k], linear[fixtures::kBins + k]);
  }
}

// Simpson sum of (sin(pi f dt) / (pi f dt))^2 cos(2 pi f tau + phi) over [f0, f1].
double shifted_cosine_integral(double f0, double f1, double dt, double tau, double phi) {
  constexpr int kPanels = 100000;
  const double h = (f1 - f0) / kPanels;
  auto g = [&](double f) {
    // At f = 0 this is 0 / 0 and the whole sum turns into NaN, so the range has to start above
    // zero.
    const double s = std::sin(kPi * f * dt) / (kPi * f * dt);
    return s * s * std::cos(kTwoPi * f * tau + phi);
  };
  double sum = g(f0) + g(f1);
  // Simpson weights 1, 4, 2, ..., 4, 1 need an even number of panels; the two ends were added
  // above with weight 1.
  for (int p = 1; p < kPanels; ++p) sum += (p % 2 == 1 ? 4.0 : 2.0) * g(f0 + p * h);
  return sum * h / 3.0;
}

TEST(Lag, CrossElementIsTheIntegralOfTheBinResponseTimesTheShiftedCosine) {
  lag10 m = Lag10Case::build();
  const alglib::real_1d_array pars = Lag10Case::pars();
  // Fills m.cov for these parameters; the elements read below come from this call.
  m._C(pars);
  const alglib::real_1d_array f = fixtures::bin_edges();
  const int n1 = first_length();
  const int last = fixtures::kBins - 1;
  // (second-curve sample, first-curve sample): tau = 0, -2, -1 (one time
  // bin), 3 and 17.
  const int pairs[][2] = {{0, 0}, {3, 1}, {2, 1}, {10, 13}, {0, 13}};
  for (const auto& p : pairs) {
    const int i = n1 + p[0], l = p[1];
    SCOPED_TRACE("element (" + std::to_string(i) + ", " + std::to_string(l) + ")");
    // First-curve time minus second-curve time. Swapping the two would flip the sign of tau, and
    // with a non-zero phase the cosine is not even in tau.
    const double tau = m.t[l] - m.t[i];
    double expected = 0.0;
    for (int k = 0; k < fixtures::kBins; ++k) {
      expected += std::pow(10.0, pars[k]) *
                  shifted_cosine_integral(f[k], f[k + 1], 1.0, tau, pars[fixtures::kBins + k]);
    }
    // The low extension spans the decade from 0.1 f[0] to f[0]; the high one below spans the
    // decade above the top edge.
    expected += 2.0 * std::pow(10.0, pars[0]) *
                shifted_cosine_integral(0.1 * f[0], f[0], 1.0, tau, pars[fixtures::kBins]);
    expected += 0.5 * std::pow(10.0, pars[last]) *
                shifted_cosine_integral(f[fixtures::kBins], 10.0 * f[fixtures::kBins], 1.0, tau,
                                        pars[fixtures::kBins + last]);
    expect_close(m.cov(i, l), expected, kQuadrature, kQuadrature);
  }
}

TEST(Lag, StepIsClampedAndDampedInTheFirstPasses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  lag10 log_model = Lag10Case::build();
  lag linear_model = LagCase::build();
  // The limit on a step is 3 in the log10 form and 3000 in the linear one, and a tenfold damping
  // applies up to pass 4 and pass 9 respectively. A raw step of 3.5 is thus cut to 3.0 and damped
  // to 0.3 in pass 4, but stays 3.0 in pass 5. NaN passes through both stages.
  const fixtures::StepRow rows[] = {
      {&log_model, "lag10", 4, 3.5, 3.0, 0.3},
      {&log_model, "lag10", 5, 3.5, 3.0, 3.0},
      {&log_model, "lag10", 1, -0.5, -0.5, -0.05},
      {&log_model, "lag10", 2, -3.0, -3.0, -0.3},
      {&log_model, "lag10", 30, -9.0, -3.0, -3.0},
      {&log_model, "lag10", 6, 3.0, 3.0, 3.0},
      {&log_model, "lag10", 1, nan, nan, nan},
      {&linear_model, "lag", 9, 3500.0, 3000.0, 300.0},
      {&linear_model, "lag", 10, 3500.0, 3000.0, 3000.0},
      {&linear_model, "lag", 10, -5000.0, -3000.0, -3000.0},
      {&linear_model, "lag", 9, 7.0, 7.0, 0.7},
  };
  fixtures::expect_steps(rows);
}

// The phase moved by one turn at a time, as users see it for ordinary phases.
double turn_by_turn(double phase) {
  while (phase > kPi) phase -= kTwoPi;
  while (phase < -kPi) phase += kTwoPi;
  // Every turn is rounded separately, so the result can differ in its last bits from a single
  // remainder. An input of 100 takes 16 turns and ends near -0.53. Infinite input would never
  // leave the loop.
  return phase;
}

TEST(PhaseWrap, PhasesComeBackIntoMinusPiToPiAndTheWrappingAlwaysEnds) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Row {
    double phase;
    double expected;
  };
  // Both end points stay where they are, so pi is not folded onto -pi. For 1000 the quotient by 2
  // pi is about 159.15, hence 159 turns; for 1e6 it is about 159154.94, hence 159155 turns and a
  // slightly negative result. Infinities have no remainder and give NaN.
  const Row rows[] = {
      {4.0, 4.0 - kTwoPi},
      {-4.0, -4.0 + kTwoPi},
      {10.0, (10.0 - kTwoPi) - kTwoPi},
      {7.0, 7.0 - kTwoPi},
      {kPi, kPi},
      {-kPi, -kPi},
      {0.5, 0.5},
      {100.0, turn_by_turn(100.0)},
      {-250.0, turn_by_turn(-250.0)},
      // Beyond a few dozen turns: the exact remainder x - n 2pi, here
      // formed with a single rounding by fma.
      {1000.0, std::fma(-159.0, kTwoPi, 1000.0)},
      {1e6, std::fma(-159155.0, kTwoPi, 1e6)},
      {nan, nan},
      {inf, nan},
      {-inf, nan},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("phase " + std::to_string(r.phase));
    expect_close(wrap_phase(r.phase), r.expected, 0.0);
  }
  // A phase where one turn is below its rounding step still ends in range.
  const double huge = wrap_phase(1e300);
  EXPECT_LE(huge, kPi);
  EXPECT_GE(huge, -kPi);
}

TEST(Lag, TableShowsWrappedPhasesAndOnlyTheLinearFormFlipsNegativeAmplitudes) {
  lag10 log_model = Lag10Case::build();
  // The negative first entry is a valid log10 amplitude, since 10^-0.5 is positive, and must
  // survive unchanged.
  alglib::real_1d_array pars = fixtures::vec({-0.5, 0.2, 0.1, 4.0, -4.0, kPi});
  alglib::real_1d_array perr = fixtures::vec({0.1, 0.2, 0.3, 0.4, 0.5, 0.6});
  const alglib::real_1d_array errors = perr;
  const std::string table = fixtures::capture_table(log_model, pars, perr);
  const double wrapped[] = {-0.5, 0.2, 0.1, 4.0 - kTwoPi, -4.0 + kTwoPi, kPi};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("lag10 entry " + std::to_string(i));
    // Printing the table also writes the wrapped phases back into the caller's vector.
    expect_close(pars[i], wrapped[i], 0.0);
    EXPECT_EQ(fixtures::count_lines(table, fixtures::value_line(wrapped[i], errors[i])), 1);
  }
  EXPECT_TRUE(fixtures::same_bits(perr, errors));
  EXPECT_EQ(fixtures::count_lines(table, std::string(39, '*')), 2);

  lag linear_model = LagCase::build();
  pars = fixtures::vec({-2.0, 1.0, 0.5, 3.0, 10.0, -kPi});
  const std::string linear_table = fixtures::capture_table(linear_model, pars, perr);
  // Since -a cos(x) = a cos(x + pi), turning amplitude -2 into 2 has to move its phase by pi: 3
  // becomes 3 + pi, about 6.14, and wraps to about -0.14. Bins with a positive amplitude only have
  // their phase wrapped.
  const double flipped[] = {2.0, 1.0, 0.5, (3.0 + kPi) - kTwoPi, (10.0 - kTwoPi) - kTwoPi, -kPi};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE("lag entry " + std::to_string(i));
    expect_close(pars[i], flipped[i], 0.0);
  }
  EXPECT_EQ(fixtures::count_lines(linear_table, std::string(39, '*')), 2);
}

TEST(Lag, ProfileScanCoversThePhasesOnlyInTheLog10Form) {
  lag10 log_model = Lag10Case::build();
  lag linear_model = LagCase::build();
  int first = -1, end = -1;
  log_model.what_pars(first, end);
  // The log10 form scans just the phases, from kBins up to 2 kBins, whereas the linear form starts
  // at 0 and takes in the amplitudes as well.
  EXPECT_EQ(first, fixtures::kBins);
  EXPECT_EQ(end, 2 * fixtures::kBins);
  linear_model.what_pars(first, end);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(end, 2 * fixtures::kBins);
}

}  // namespace
