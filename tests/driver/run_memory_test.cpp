// The memory estimate that stops a run before any model is built.

#include "driver/run_memory.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "driver/input_error.h"
#include "fitting/Mod.h"
#include "models/kovar.h"
#include "models/lag.h"
#include "models/psd.h"
#include "support/cpu_mask.h"

namespace {

// A segment of ncurves curves of n samples each.
segment make_segment(int n, int ncurves) {
  alglib::real_1d_array t, v, e;
  t.setlength(n);
  v.setlength(n);
  e.setlength(n);
  for (int i = 0; i < n; ++i) {
    t[i] = i;
    v[i] = i % 3;
    e[i] = 0.1;
  }
  return segment(ncurves, lcurve(t, v, e, 1.0));
}

settings make_settings(int mode, int nfq, int fit_type, int nwk) {
  settings s;
  s.path = "in.txt";
  s.mode = mode;
  s.nfq = nfq;
  s.fit_type = fit_type;
  s.nwk = nwk;
  s.nfq_line = 3;
  s.file_line = 9;
  return s;
}

double bytes(const alglib::real_2d_array& m) {
  return static_cast<double>(m.rows()) * static_cast<double>(m.cols()) * sizeof(double);
}

// Bytes of every n x n matrix a model holds, with its kernel factors and
// their Fisher work storage; its vectors of n doubles are left out, as the
// estimate leaves them out.
double held_bytes(const mod& m) {
  double held = m.factors.bytes();
  for (const auto* group : {&m.cos_kern, &m.sin_kern, &m.cinv_dc, &m.ext_cos_kern, &m.ext_sin_kern})
    for (const auto& k : *group) held += bytes(k);
  for (const auto* w : {&m.cov, &m.cov_inv, &m.dcov, &m.work1}) held += bytes(*w);
  return held;
}

// A held fit of a profile scan in a work state of its own: the estimate
// covers what that state holds after an evaluation, on the dense path (few
// samples, narrow bins) exactly, on the factored path from above.
TEST(RunMemory, ScanWorkStateEstimateCoversWhatAnEvaluationHolds) {
  for (int n : {12, 300}) {
    SCOPED_TRACE(std::to_string(n) + " samples");
    alglib::real_1d_array fqL;
    fqL.setlength(4);
    for (int k = 0; k < 4; ++k) fqL[k] = 0.5 * (k + 1) / n * (k + 1);
    const psd10 m(make_segment(n, 1)[0], fqL);
    mod_work w;
    alglib::real_1d_array pars, gradient;
    alglib::real_2d_array fisher;
    pars.setlength(3);
    gradient.setlength(3);
    fisher.setlength(3, 3);
    for (int k = 0; k < 3; ++k) pars[k] = 0.5 - 0.5 * k;
    double logL = 0.0;
    m.dlikelihood(pars, logL, gradient, fisher, w);
    ASSERT_TRUE(std::isfinite(logL));
    const double estimate = eval_work_bytes(n, 3, 3);
    EXPECT_EQ(m.factors.empty(), n == 12);  // both Fisher paths
    if (m.factors.empty())
      EXPECT_EQ(w.bytes(), estimate);
    else
      EXPECT_LE(w.bytes(), estimate);
  }
}

// What a model holds once a fitter has evaluated it: the dense Fisher path
// sizes its products in the first dlikelihood.
double held_after_evaluation(mod& m) {
  alglib::real_1d_array pars, gradient;
  alglib::real_2d_array fisher;
  pars.setlength(m.npar);
  gradient.setlength(m.npar);
  fisher.setlength(m.npar, m.npar);
  for (int j = 0; j < m.npar; ++j) pars[j] = 0.0;
  double logL = 0.0;
  m.dlikelihood(pars, logL, gradient, fisher);
  return held_bytes(m);
}

template <class Model>
double held_after_evaluation(Mod<Model>& f) {
  double held = 0.0;
  for (Model& m : f.mods) held += held_after_evaluation(m);
  return held;
}

// Bytes in use from the allocator, or a negative value where a sanitizer's
// allocator stands in for it.
double allocated_bytes() {
#if defined(__SANITIZE_ADDRESS__)
  return -1.0;
#else
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks) + static_cast<double>(m.hblkhd);
#endif
}

// nfq bins log-spaced from f0 to f1.
alglib::real_1d_array log_edges(int nfq, double f0, double f1) {
  alglib::real_1d_array fqL;
  fqL.setlength(nfq + 1);
  for (int k = 0; k <= nfq; ++k) fqL[k] = f0 * std::pow(f1 / f0, static_cast<double>(k) / nfq);
  return fqL;
}

// The kernel factors' ranks are estimated from above (up to 1.4 times the
// real ones here); an estimate further above would refuse runs that fit.
constexpr double kMaxOverestimate = 1.5;
// What the allocator hands out beyond the matrices: vectors, tables of the
// factors, the allocator's own overhead.
constexpr double kAllocatorOverhead = 0.02;

// The estimate must cover what a model holds after an evaluation, by its
// fields and by the allocator's count, without being far above it.
TEST(RunMemory, ModelEstimateCoversWhatAModelHoldsAfterAnEvaluation) {
  struct model_case {
    const char* what;
    int n, nfq;
    double f0, f1;
  };
  const model_case cases[] = {
      // Dense Fisher path for one curve; the pair's own ranks pay although
      // the estimated ones do not.
      {"12 samples, 3 narrow bins", 12, 3, 0.05, 0.2},
      {"256 samples, 4 bins", 256, 4, 1.0 / 256, 0.5},
      {"512 samples, 8 bins", 512, 8, 1.0 / 512, 0.5},
  };
  // Fixed spectra of the lag model, log10 powers.
  const alglib::real_1d_array psds = log_edges(16, 1.0, 2.0);
  for (const model_case& c : cases) {
    const segment seg = make_segment(c.n, 2);
    const alglib::real_1d_array fqL = log_edges(c.nfq, c.f0, c.f1);
    for (int m : {1, 2, 4}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(m) + " parameters per bin");
      const double before = allocated_bytes();
      std::unique_ptr<mod> model;
      if (m == 1) model = std::make_unique<psd10>(seg[0], fqL);
      if (m == 2) model = std::make_unique<lag10>(seg[0], seg[1], fqL, psds);
      if (m == 4) model = std::make_unique<kovar10>(seg[0], seg[1], fqL);
      const double held = held_after_evaluation(*model);
      const double allocated = allocated_bytes() - before;
      const double estimate = model_memory_bytes(model->n, c.nfq, m * c.nfq);
      EXPECT_GE(estimate, held);
      EXPECT_LE(estimate, kMaxOverestimate * held);
      // The fields are all that a model of some size holds.
      if (before >= 0.0 && c.n >= 256) {
        EXPECT_GE(allocated, held);
        EXPECT_LE(allocated, (1.0 + kAllocatorOverhead) * held);
      }
    }
  }
}

// Lag mode releases each stage's fitters before the next stage builds its
// own: its estimate covers the largest stage (the lag or the joint fitter),
// not the sum of the stages; the joint sampler adds its partner table and walkers.
TEST(RunMemory, LagModeCountsItsLargestStageAndTheSampler) {
  const std::vector<segment> segs = {make_segment(64, 2), make_segment(48, 2)};
  const alglib::real_1d_array fqL = log_edges(2, 1.0 / 64, 0.5);
  std::vector<lcurve> lcs1, lcs2;
  for (const segment& seg : segs) {
    lcs1.push_back(seg[0]);
    lcs2.push_back(seg[1]);
  }
  double psd_stage = 0.0, lag_stage = 0.0, joint_stage = 0.0;
  {
    Mod<psd10> fit1(lcs1, fqL), fit2(lcs2, fqL);
    psd_stage = held_after_evaluation(fit1) + held_after_evaluation(fit2);
  }
  {
    alglib::real_1d_array psds;
    psds.setlength(4);
    for (int k = 0; k < 4; ++k) psds[k] = 0.0;
    Mod<lag10> lagfit(lcs1, lcs2, fqL, psds);
    lag_stage = held_after_evaluation(lagfit);
  }
  {
    Mod<kovar10> joint(lcs1, lcs2, fqL);
    joint_stage = held_after_evaluation(joint);
  }
  const double largest = std::max({psd_stage, lag_stage, joint_stage});
  const run_memory r = estimate_memory(make_settings(0, 2, 4, 10), segs);
  EXPECT_GE(r.models, largest);
  EXPECT_LT(r.models, psd_stage + lag_stage + joint_stage);
  EXPECT_EQ(r.stage, std::string(largest == lag_stage ? "the lag fitter" : "the joint fitter") +
                         ", the largest stage of lag mode");
  // 10 x 9 partners, 10 walkers of 8 values and a log-likelihood each; on
  // one CPU one proposal in flight, in the models' own work state.
  const double walkers = 10 * 9 * 8.0 + 10 * 9 * 8.0;
  {
    one_cpu_scope one;
    EXPECT_EQ(estimate_memory(make_settings(0, 2, 4, 10), segs).sampler, walkers + 8 * 8.0);
  }
  // On more CPUs up to nwk proposals: each further one a covariance and
  // C^-1 x per segment (pairs of 128 and 96 samples), and every one its
  // vector of 8.
  const double in_flight = std::min(10, mask_cpus());
  const double state = (128.0 * 128 + 128 + 96.0 * 96 + 96) * 8.0;
  EXPECT_EQ(r.sampler, walkers + (in_flight - 1) * state + in_flight * 8 * 8.0);
  EXPECT_EQ(estimate_memory(make_settings(0, 2, 0, 10), segs).sampler, 0.0);
}

TEST(RunMemory, RejectsModelsBeyondThePhysicalMemoryWithBothFigures) {
  // nfq 10000 on one segment of 256 samples: about 10000 x 256^2 doubles of
  // kernels, as many again or more for the Fisher matrix's products or
  // factors, and the ascent's matrices of 10000^2.
  const std::vector<segment> segs = {make_segment(256, 1)};
  const settings s = make_settings(1, 10000, 0, 50);
  const double gib = 1024.0 * 1024.0 * 1024.0;
  try {
    check_memory(s, segs, 8 * gib);
    ADD_FAILURE() << "23.7 GiB passed on a machine of 8 GiB";
  } catch (const input_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "tdspec: in.txt:3: expected models that fit in this machine's 8 GiB of memory, "
              "found an estimate of 23.7 GiB (nfq = 10000 bins, 1 segment of 256 data lines, 1 "
              "fitter of PSD mode)");
  }
  EXPECT_NO_THROW(check_memory(s, segs, 24 * gib));
  EXPECT_NO_THROW(check_memory(s, segs, 0.0));  // unknown: nothing to compare with
}

TEST(RunMemory, FiguresCarryABinaryUnit) {
  EXPECT_EQ(memory_text(512), "512 B");
  EXPECT_EQ(memory_text(1536), "1.5 KiB");
  EXPECT_EQ(memory_text(241.0 * 1024 * 1024 * 1024), "241 GiB");
  EXPECT_EQ(memory_text(3.2e19), "27.8 EiB");
}

}  // namespace
