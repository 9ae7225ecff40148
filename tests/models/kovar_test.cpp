/*
 * Checks the two joint models, kovar10 and kovar, against covariances and derivatives computed one
 * element at a time. Each case struct turns its own parameter form into the same linear Joint, so
 * one pair of dense reference functions serves both models. Those functions read the kernels out
 * of the model under test, so they check how kernels are combined, not the kernel values. The
 * typed contract suite consumes the case structs; the plain tests below it cover index layout,
 * step limits, table output and scan range.
 */
#include "models/kovar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "support/expect_close.h"
#include "support/model_contract.h"
#include "support/model_fixtures.h"

namespace {

using fixtures::kBins;
using fixtures::kLn10;
using fixtures::kPi;
using fixtures::kTwoPi;

lcurve lc1() { return fixtures::to_lcurve(fixtures::first_curve()); }
lcurve lc2() { return fixtures::to_lcurve(fixtures::second_curve()); }
// Number of first-curve samples, which is also the row and column where the second curve starts in
// the joint matrix.
int first_length() { return static_cast<int>(fixtures::first_curve().t.size()); }

// Linear values of the four groups: powers p1, p2, cross amplitude a, phase.
struct Joint {
  double p1[kBins], p2[kBins], a[kBins], phi[kBins];
};

Joint from_log10(const alglib::real_1d_array& pars) {
  Joint j;
  for (int k = 0; k < kBins; ++k) {
    j.p1[k] = std::pow(10.0, pars[k]);
    j.p2[k] = std::pow(10.0, pars[kBins + k]);
    j.a[k] = std::pow(10.0, pars[2 * kBins + k]);
    // The phase is not a logarithm even in this form, so it is copied unchanged.
    j.phi[k] = pars[3 * kBins + k];
  }
  return j;
}

// Amplitudes enter with their sign here, so a negative one is possible, unlike a power of ten.
Joint from_linear(const alglib::real_1d_array& pars) {
  Joint j;
  for (int k = 0; k < kBins; ++k) {
    j.p1[k] = pars[k];
    j.p2[k] = pars[kBins + k];
    j.a[k] = pars[2 * kBins + k];
    j.phi[k] = pars[3 * kBins + k];
  }
  return j;
}

// Dense joint covariance from the model's kernels: bin sums and noise, no
// extension terms.
double dense_joint_cov(const mod& m, const Joint& p, int i, int l) {
  const int n1 = first_length();
  double sum = 0.0;
  for (int k = 0; k < kBins; ++k) {
    const double kk = m.cos_kern[k](i, l), ss = m.sin_kern[k](i, l);
    // Only the lower-left block, second-curve row and first-curve column, is treated as cross
    // terms, so callers need l <= i. An upper cross element would fall into the power-spectrum
    // branch.
    if (i >= n1 && l < n1) {
      sum += p.a[k] * (std::cos(p.phi[k]) * kk - std::sin(p.phi[k]) * ss);
    } else {
      sum += (i < n1 ? p.p1[k] : p.p2[k]) * kk;
    }
  }
  if (i == l) sum += fixtures::pair_noise(fixtures::first_curve(), fixtures::second_curve(), i);
  return sum;
}

// Dense derivative with respect to joint parameter j; scale[g] is the factor
// of group g for bin k (ln 10 x 10^v in the log10 form, 1 or a linear).
double dense_joint_dcov(const mod& m, const Joint& p, const double scale[4], int j, int i, int l) {
  const int n1 = first_length();
  // Parameters are stored group by group: with three bins, j = 7 is group 2 (cross amplitude), bin
  // 1.
  const int group = j / kBins, k = j % kBins;
  const bool i_second = i >= n1, l_second = l >= n1;
  if (group == 0) return !i_second && !l_second ? scale[0] * m.cos_kern[k](i, l) : 0.0;
  if (group == 1) return i_second && l_second ? scale[1] * m.cos_kern[k](i, l) : 0.0;
  // Cross amplitude and phase have no effect on pairs within one curve.
  if (i_second == l_second) return 0.0;
  // The sine kernel changes sign when its indices are swapped, so either order of i and l is
  // mapped to (second, first) before reading it.
  const int r = i_second ? i : l;  // second-curve sample
  const int c = i_second ? l : i;  // first-curve sample
  const double kk = m.cos_kern[k](r, c), ss = m.sin_kern[k](r, c);
  const double phi = p.phi[k];
  if (group == 2) return scale[2] * (std::cos(phi) * kk - std::sin(phi) * ss);
  return scale[3] * (-std::sin(phi) * kk - std::cos(phi) * ss);
}

struct Kovar10Case {
  using Model = kovar10;
  static Model build() { return kovar10(lc1(), lc2(), fixtures::bin_edges()); }
  static alglib::real_1d_array pars() {
    return fixtures::vec({1.0, 0.5, 0.0, 0.8, 0.4, -0.1, 0.6, 0.2, -0.3, 0.4, -1.1, 2.5});
  }
  static double cov(const Model& m, const alglib::real_1d_array& pars, int i, int l) {
    return dense_joint_cov(m, from_log10(pars), i, l);
  }
  static double dcov(const Model& m, const alglib::real_1d_array& pars, int j, int i, int l) {
    const Joint p = from_log10(pars);
    const int k = j % kBins;
    // The derivative of 10^v is ln 10 x 10^v, so v = 1.0 gives about 23.03. The phase is not
    // logarithmic, and its factor is the plain amplitude.
    const double scale[4] = {kLn10 * p.p1[k], kLn10 * p.p2[k], kLn10 * p.a[k], p.a[k]};
    return dense_joint_dcov(m, p, scale, j, i, l);
  }
};

struct KovarCase {
  using Model = kovar;
  static Model build() { return kovar(lc1(), lc2(), fixtures::bin_edges()); }
  static alglib::real_1d_array pars() {
    // Near the powers of ten of the kovar10 values (0.5 gives 3.16, here 3.0), with the same
    // phases.
    return fixtures::vec({10.0, 3.0, 1.0, 6.0, 2.5, 0.8, 4.0, 1.6, 0.5, 0.4, -1.1, 2.5});
  }
  static double cov(const Model& m, const alglib::real_1d_array& pars, int i, int l) {
    return dense_joint_cov(m, from_linear(pars), i, l);
  }
  static double dcov(const Model& m, const alglib::real_1d_array& pars, int j, int i, int l) {
    const Joint p = from_linear(pars);
    const double scale[4] = {1.0, 1.0, 1.0, p.a[j % kBins]};
    return dense_joint_dcov(m, p, scale, j, i, l);
  }
};

using KovarCases = ::testing::Types<Kovar10Case, KovarCase>;
// Runs every test of the contract suite once per case struct.
INSTANTIATE_TYPED_TEST_SUITE_P(Kovar, ModelContract, KovarCases);

TEST(Kovar, FourParameterGroupsFollowThePairLayout) {
  const kovar10 log_model = Kovar10Case::build();
  const kovar linear_model = KovarCase::build();
  fixtures::expect_pair_layout(log_model, fixtures::first_curve(), fixtures::second_curve());
  fixtures::expect_pair_layout(linear_model, fixtures::first_curve(), fixtures::second_curve());
  EXPECT_EQ(log_model.n_lc1, first_length());
  EXPECT_EQ(linear_model.n_lc1, first_length());
  EXPECT_EQ(log_model.npar, 4 * kBins);
  for (int k = 0; k < kBins; ++k) {
    SCOPED_TRACE("bin " + std::to_string(k));
    // With three bins, bin 1 has indices 1, 4, 7 and 10 in the four groups.
    for (const auto* m : {&log_model.ip1, &linear_model.ip1}) EXPECT_EQ((*m)[k], k);
    for (const auto* m : {&log_model.ip2, &linear_model.ip2}) EXPECT_EQ((*m)[k], kBins + k);
    for (const auto* m : {&log_model.icx, &linear_model.icx}) EXPECT_EQ((*m)[k], 2 * kBins + k);
    for (const auto* m : {&log_model.iphi, &linear_model.iphi}) EXPECT_EQ((*m)[k], 3 * kBins + k);
  }
}

TEST(Kovar, StepIsClampedAndDampedInTheFirstPasses) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  kovar10 log_model = Kovar10Case::build();
  kovar linear_model = KovarCase::build();
  // The rows straddle the pass where damping ends. For kovar10 a step of 7.0 is cut to 3.0, then
  // to 0.3 in pass 4 but left at 3.0 in pass 5. For kovar the limit is 3000 and pass 10 is the
  // first undamped one. A NaN step must stay NaN rather than become the limit.
  const fixtures::StepRow rows[] = {
      {&log_model, "kovar10", 4, 7.0, 3.0, 0.3},
      {&log_model, "kovar10", 5, 7.0, 3.0, 3.0},
      {&log_model, "kovar10", 1, -0.5, -0.5, -0.05},
      {&log_model, "kovar10", 8, -3.0, -3.0, -3.0},
      {&log_model, "kovar10", 3, nan, nan, nan},
      {&linear_model, "kovar", 9, 3500.0, 3000.0, 300.0},
      {&linear_model, "kovar", 10, -3500.0, -3000.0, -3000.0},
      {&linear_model, "kovar", 10, 7.0, 7.0, 7.0},
  };
  fixtures::expect_steps(rows);
}

TEST(Kovar, TableWrapsOnlyThePhaseGroupAndTheLinearFormFlipsNegativeAmplitudes) {
  kovar10 log_model = Kovar10Case::build();
  // Values above pi in the first three groups are not phases and stay.
  alglib::real_1d_array pars =
      fixtures::vec({5.0, 4.0, -4.0, 7.0, 0.1, 0.2, -0.5, 3.5, 0.3, 4.0, 10.0, -kPi});
  alglib::real_1d_array perr;
  perr.setlength(4 * kBins);
  // Distinct errors make a value printed beside another entry's error fail to match.
  for (int i = 0; i < 4 * kBins; ++i) perr[i] = 0.01 * (i + 1);
  // Kept to show afterwards that printing left the errors unchanged bit for bit.
  const alglib::real_1d_array errors = perr;
  const std::string table = fixtures::capture_table(log_model, pars, perr);
  // 10.0 needs two turns removed: 3.717 is still above pi, then -2.566. The subtractions are
  // written one by one because the comparison has zero tolerance and must round alike. The value
  // -pi itself stays.
  const double wrapped[] = {
      5.0, 4.0, -4.0, 7.0, 0.1, 0.2, -0.5, 3.5, 0.3, 4.0 - kTwoPi, (10.0 - kTwoPi) - kTwoPi, -kPi};
  for (int i = 0; i < 4 * kBins; ++i) {
    SCOPED_TRACE("kovar10 entry " + std::to_string(i));
    expect_close(pars[i], wrapped[i], 0.0);
    EXPECT_EQ(fixtures::count_lines(table, fixtures::value_line(wrapped[i], errors[i])), 1);
  }
  EXPECT_TRUE(fixtures::same_bits(perr, errors));
  EXPECT_EQ(fixtures::count_lines(table, std::string(39, '*')), 2);

  kovar linear_model = KovarCase::build();
  pars = fixtures::vec({1.0, 1.0, 1.0, 1.0, 1.0, 1.0, -2.0, 2.0, -0.5, 3.0, 3.0, -3.0});
  const std::string linear_table = fixtures::capture_table(linear_model, pars, perr);
  // Negating an amplitude equals shifting its phase by pi, so the sign flip keeps the covariance.
  // In bin 0, -2.0 becomes 2.0 and 3.0 + pi wraps to about -0.142; in bin 2, -3.0 + pi is about
  // 0.142 and needs no wrap. Bin 1 has a positive amplitude and keeps its phase.
  const double flipped[] = {1.0, 1.0,       1.0, 1.0, 1.0, 1.0, 2.0, 2.0, 0.5, (3.0 + kPi) - kTwoPi,
                            3.0, -3.0 + kPi};
  for (int i = 0; i < 4 * kBins; ++i) {
    SCOPED_TRACE("kovar entry " + std::to_string(i));
    expect_close(pars[i], flipped[i], 0.0);
  }
  EXPECT_EQ(fixtures::count_lines(linear_table, std::string(39, '*')), 2);
}

TEST(Kovar, ProfileScanCoversThePhasesOnlyInTheLog10Form) {
  kovar10 log_model = Kovar10Case::build();
  kovar linear_model = KovarCase::build();
  // Neither expected value is -1, so the first call has to set both.
  int first = -1, end = -1;
  log_model.what_pars(first, end);
  // The end is one past the last scanned parameter: with three bins, kovar10 scans 9 to 11 and
  // kovar 0 to 11.
  EXPECT_EQ(first, 3 * kBins);
  EXPECT_EQ(end, 4 * kBins);
  linear_model.what_pars(first, end);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(end, 4 * kBins);
}

}  // namespace
