/*
 * Checks what the base model offers by itself, and that models copy by value. Bare models with
 * only edges and parameter counts set are enough for the printed tables, the parameter range and
 * the plain step, while calling the base covariance functions must end the process. The copy tests
 * use a model that has already been evaluated, so its work arrays hold real numbers, and compare
 * fields bit by bit before and after changes to the copy.
 */
#include "models/mod.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <string>
#include <vector>

#include "support/power_model.h"

namespace {

// A bare model with edges and npar set: all that the tables read.
mod table_model(const char* edges, int per_bin) {
  // No init and no data: three edges give nfq = 2, and per_bin = 2 would then give npar = 4.
  mod m;
  m.fqL = alglib::real_1d_array(edges);
  m.nfq = static_cast<int>(m.fqL.length()) - 1;
  m.npar = per_bin * m.nfq;
  return m;
}

template <typename Print>
std::string captured_stdout(Print print) {
  testing::internal::CaptureStdout();
  print();
  // The capture works below the C++ and C buffers, so text still held there has to be pushed out
  // before it is read back. cout goes first because it may pass its text on to stdout.
  std::cout << std::flush;
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

const std::string kStars = std::string(39, '*') + "\n";

// table_model sets just three fields and leaves the others at the values checked here.
TEST(ModBase, DefaultConstructionGivesTheEmptyState) {
  const mod m;
  EXPECT_EQ(m.n, 0);
  EXPECT_EQ(m.nfq, 0);
  EXPECT_EQ(m.npar, 0);
  EXPECT_EQ(m.dt, 0.0);
  EXPECT_EQ(m.low_fac, 0.0);
  EXPECT_EQ(m.high_fac, 0.0);
  EXPECT_EQ(m.info, 0);
  EXPECT_EQ(m.x.length(), 0);
  EXPECT_EQ(m.fqL.length(), 0);
  EXPECT_EQ(m.cinv_x.length(), 0);
  EXPECT_EQ(m.cov.rows(), 0);
  EXPECT_EQ(m.dcov.cols(), 0);
  EXPECT_TRUE(m.factors.empty());
  EXPECT_TRUE(m.cos_kern.empty());
  EXPECT_TRUE(m.cinv_dc.empty());
  EXPECT_TRUE(m.ext_sin_kern.empty());
}

// Edges print in the default number format and values with three decimals in scientific form, so
// 123456 becomes 1.235e+05. The number of value lines follows npar, not the vector length: the
// last case prints one line from three entries.
TEST(ModBase, ResultTableHasTheEdgeLineAndOneValueLinePerParameter) {
  struct Case {
    const char* name;
    const char* edges;
    const char* pars;
    const char* perr;
    std::string body;
  };
  const Case cases[] = {
      {"two bins", "[0.01, 0.1, 1]", "[-2.5, 0.75]", "[0.125, 0.0625]",
       "# 0.01 0.1 1 \n-2.500e+00 1.250e-01\n7.500e-01 6.250e-02\n"},
      {"one bin", "[1e-05, 0.5]", "[123456.0]", "[-0.001]", "# 1e-05 0.5 \n1.235e+05 -1.000e-03\n"},
      {"longer vectors than npar", "[0.25, 2]", "[1, 2, 3]", "[4, 5, 6]",
       "# 0.25 2 \n1.000e+00 4.000e+00\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mod m = table_model(c.edges, 1);
    alglib::real_1d_array pars(c.pars), perr(c.perr);
    EXPECT_EQ(captured_stdout([&] { m.print_pars(pars, perr); }), kStars + "\n" + c.body + kStars);
    EXPECT_EQ(pars[0], alglib::real_1d_array(c.pars)[0]);  // printed as passed
  }
}

TEST(ModBase, ThreeColumnTableHasThreeValuesPerLine) {
  mod m = table_model("[0.01, 0.1, 1]", 1);
  alglib::real_1d_array a("[-2.5, 0.75]"), b("[0.125, 0.0625]"), c("[1, -1e-10]");
  EXPECT_EQ(captured_stdout([&] { m.print_pars(a, b, c); }),
            kStars + "\n# 0.01 0.1 1 \n-2.500e+00 1.250e-01 1.000e+00\n" +
                "7.500e-01 6.250e-02 -1.000e-10\n" + kStars);
}

TEST(ModBase, FillCharacterIsABlankAfterATable) {
  mod m = table_model("[0.01, 0.1]", 1);
  alglib::real_1d_array pars("[1]"), perr("[1]");
  const std::string out = captured_stdout([&] {
    m.print_pars(pars, perr);
    // A width of 6 leaves four places to fill before 42. If the table left '*' as the fill
    // character, this would print ****42.
    std::cout << std::setw(6) << 42 << "\n";
  });
  EXPECT_EQ(out.substr(out.size() - 7), "    42\n");
}

TEST(ModBase, WhatParsCoversEveryParameter) {
  mod m = table_model("[0.1, 0.2, 0.3, 0.4]", 2);
  int first = -1, end = -1;
  m.what_pars(first, end);
  EXPECT_EQ(first, 0);
  // Four edges make three bins, and two parameters per bin make 6; end is one past the last index.
  EXPECT_EQ(end, 6);
}

TEST(ModBase, StepParsAddsEveryComponentUnchanged) {
  mod m = table_model("[0.1, 0.2, 0.3]", 1);
  // The step of 1e6 shows that the base class applies no limit to its size.
  alglib::real_1d_array dpar("[1e6, -0.25, 7]"), pars("[1, 2, 3]");
  m.step_pars(1, dpar, pars);
  EXPECT_EQ(pars[0], 1e6 + 1);
  EXPECT_EQ(pars[1], 1.75);
  EXPECT_EQ(pars[2], 3.0);  // beyond npar
  EXPECT_EQ(dpar[0], 1e6);
  EXPECT_EQ(dpar[1], -0.25);
}

TEST(ModBaseDeathTest, BaseCovarianceOperationsReportMisuseAndExitWithStatusOne) {
  const std::string message =
      "\nmod::_C is an empty function. It should not be called directly\n\n";
  mod m;
  // Each call runs in a child process, so its exit does not end the test program and m can be used
  // again. The matcher compares the whole of stderr, not just a part of it.
  EXPECT_EXIT(m._C(alglib::real_1d_array("[0]")), testing::ExitedWithCode(1), testing::Eq(message));
  EXPECT_EXIT(m._dC(alglib::real_1d_array("[0]"), 0), testing::ExitedWithCode(1),
              testing::Eq(message));
}

// Comparing bytes lets equal NaN patterns match and tells 0.0 from -0.0. A failed ASSERT leaves
// only this helper, so differing sizes stop it before an element is read, while the caller carries
// on with the next field.
void expect_same(const alglib::real_2d_array& a, const alglib::real_2d_array& b) {
  ASSERT_EQ(a.rows(), b.rows());
  ASSERT_EQ(a.cols(), b.cols());
  for (int i = 0; i < a.rows(); ++i)
    for (int j = 0; j < a.cols(); ++j)
      ASSERT_EQ(std::memcmp(&a[i][j], &b[i][j], sizeof(double)), 0) << "(" << i << ", " << j << ")";
}

void expect_same(const std::vector<alglib::real_2d_array>& a,
                 const std::vector<alglib::real_2d_array>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t k = 0; k < a.size(); ++k) expect_same(a[k], b[k]);
}

void expect_same(const alglib::real_1d_array& a, const alglib::real_1d_array& b) {
  ASSERT_EQ(a.length(), b.length());
  for (int i = 0; i < a.length(); ++i) ASSERT_EQ(std::memcmp(&a[i], &b[i], sizeof(double)), 0);
}

// Every field of two models, bit for bit.
void expect_same_model(const mod& a, const mod& b) {
  EXPECT_EQ(a.n, b.n);
  EXPECT_EQ(a.nfq, b.nfq);
  EXPECT_EQ(a.npar, b.npar);
  EXPECT_EQ(a.dt, b.dt);
  EXPECT_EQ(a.low_fac, b.low_fac);
  EXPECT_EQ(a.high_fac, b.high_fac);
  EXPECT_EQ(a.info, b.info);
  expect_same(a.x, b.x);
  expect_same(a.sig2, b.sig2);
  expect_same(a.t, b.t);
  expect_same(a.fqL, b.fqL);
  expect_same(a.cinv_x, b.cinv_x);
  expect_same(a.cos_kern, b.cos_kern);
  expect_same(a.sin_kern, b.sin_kern);
  expect_same(a.cinv_dc, b.cinv_dc);
  expect_same(a.ext_cos_kern, b.ext_cos_kern);
  expect_same(a.ext_sin_kern, b.ext_sin_kern);
  // Pointers to members let one loop cover the single matrices; a new matrix has to be added to
  // this list to be compared.
  for (alglib::real_2d_array mod::*m : {&mod::cov, &mod::cov_inv, &mod::dcov, &mod::work1})
    expect_same(a.*m, b.*m);
}

// The constructor runs a full evaluation, so the inverse, the derivatives and the work arrays are
// filled before a test copies them. Each test gets a fresh fixture, and changes made in one do not
// carry over.
class ReadyModel : public testing::Test {
 protected:
  ReadyModel()
      : source_({0.0, 1.0, 2.0, 3.5, 4.0, 6.0}, wiggly_values(6, 0.1), std::vector<double>(6, 0.5),
                1.0, {0.05, 0.2, 0.5}),
        pars_("[0.3, -0.4]") {
    gradient_.setlength(2);
    fisher_.setlength(2, 2);
    double logl;
    source_.dlikelihood(pars_, logl, gradient_, fisher_);
  }
  power_model source_;
  alglib::real_1d_array pars_;
  alglib::real_1d_array gradient_;
  alglib::real_2d_array fisher_;
};

TEST_F(ReadyModel, CopyGivesTheSameLikelihoodAndLeavesTheSourceUnchanged) {
  const power_model before(source_);
  expect_same_model(before, source_);

  power_model copy(source_);
  double logl;
  // Evaluating at other parameters overwrites the copy's work arrays, which would show up in
  // source_ if any storage were shared.
  copy.dlikelihood(alglib::real_1d_array("[1, 1]"), logl, gradient_, fisher_);
  copy.x[0] += 1.0;
  copy.cos_kern[0][0][0] = 7.0;
  expect_same_model(before, source_);

  // A new copy has to be usable at once, without an evaluation with gradient first.
  power_model fresh(source_);
  EXPECT_EQ(fresh.loglikelihood(pars_), source_.loglikelihood(pars_));
}

TEST_F(ReadyModel, AssignmentCopiesEveryFieldDeeply) {
  // The target starts smaller, with two samples and one bin, so the assignment has to resize its
  // arrays as well as fill them.
  power_model target({0.0, 1.0}, {1.0, 2.0}, {0.1, 0.1}, 2.0, {0.1, 0.2});
  target = source_;
  expect_same_model(target, source_);
  target.t[1] = -1.0;
  target.cov_inv[0][0] = 3.0;
  EXPECT_EQ(source_.t[1], 1.0);
  EXPECT_NE(source_.cov_inv[0][0], 3.0);
  // t and cov_inv were altered above, so equality also requires that loglikelihood does not depend
  // on their stored values.
  EXPECT_EQ(target.loglikelihood(pars_), source_.loglikelihood(pars_));
}

}  // namespace
