// The memory estimate that stops a run before any model is built.

#include "driver/run_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "driver/input_error.h"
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

// The estimate must follow what a model sizes: every n x n matrix of a
// built model exactly, its kernel factors from above.
TEST(RunMemory, ModelEstimateIsWhatAModelHolds) {
  alglib::real_1d_array fqL;
  fqL.setlength(4);
  for (int k = 0; k < 4; ++k) fqL[k] = 0.05 * (k + 1);
  const psd10 m(make_segment(12, 1)[0], fqL);
  double square = 0.0;
  for (const auto* group : {&m.cos_kern, &m.sin_kern, &m.cinv_dc, &m.ext_cos_kern, &m.ext_sin_kern})
    for (const auto& k : *group) square += bytes(k);
  for (const auto* w : {&m.cov, &m.cov_inv, &m.dcov, &m.work1}) square += bytes(*w);
  // 3 bin kernels, 2 extension kernels, cov, cov_inv and dcov.
  EXPECT_EQ(square, (3 + 2 + 3) * 12 * 12 * 8.0);
  const double estimate = model_memory_bytes(12, 3, 3);
  EXPECT_LE(square + m.factors.bytes(), estimate);
  // Three narrow bins over 12 samples: factors would not pay, and the dense
  // Fisher path holds C^-1 dC_j for each parameter and a transpose.
  EXPECT_EQ(estimate, square + 4 * 12 * 12 * 8.0);
  // 1024 samples, 8 bins: at most 2 n + 16 nfq factor columns, in the
  // factor and in W, and M = W'W.
  const double w = 2 * 1024 + 16 * 8;
  EXPECT_EQ(model_memory_bytes(1024, 8, 8),
            ((8 + 2 + 3) * 1024.0 * 1024 + 1024 * 2 * w + w * w) * 8);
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

// Lag mode keeps two power-spectrum fitters (n = 10, npar = nfq), the lag
// fitter (n = 20, npar = 2 nfq) and the joint fitter (n = 20, npar = 4 nfq),
// plus the copy of one joint model while it is built; the joint sampler
// adds its partner table and walkers.
TEST(RunMemory, LagModeCountsEveryFitterAndTheSampler) {
  const std::vector<segment> segs = {make_segment(10, 2)};
  // Models this small take the dense Fisher path: n^2 (kernels + 3 + npar +
  // 1) doubles.
  const double psd = (2 + 2 + 3 + 3) * 100 * 8.0;
  const double lag = (4 + 4 + 3 + 5) * 400 * 8.0;
  const double joint = (4 + 0 + 3 + 9) * 400 * 8.0;
  const run_memory r = estimate_memory(make_settings(0, 2, 4, 10), segs);
  // The joint ascent's 12 matrices of 8 x 8.
  EXPECT_EQ(r.models, 2 * psd + lag + joint + 12 * 64 * 8.0);
  // 10 x 9 partners, 10 walkers of 8 values and a log-likelihood each; on
  // one CPU one proposal in flight, in the models' own work state.
  const double walkers = 10 * 9 * 8.0 + 10 * 9 * 8.0;
  {
    one_cpu_scope one;
    EXPECT_EQ(estimate_memory(make_settings(0, 2, 4, 10), segs).sampler, walkers + 8 * 8.0);
  }
  // On more CPUs up to nwk proposals: each further one a 20 x 20 covariance
  // and 20 entries of C^-1 x, and every one its vector of 8.
  const double in_flight = std::min(10, mask_cpus());
  EXPECT_EQ(r.sampler, walkers + (in_flight - 1) * (400 + 20) * 8.0 + in_flight * 8 * 8.0);
  EXPECT_EQ(estimate_memory(make_settings(0, 2, 0, 10), segs).sampler, 0.0);
}

TEST(RunMemory, RejectsModelsBeyondThePhysicalMemoryWithBothFigures) {
  // nfq 10000 on one segment of 256 samples: 10005 x 256^2 doubles of
  // kernels and work matrices and, on the dense path that so many narrow
  // bins take, 10001 x 256^2 of products; the ascent's 12 matrices of
  // 10000^2.
  const std::vector<segment> segs = {make_segment(256, 1)};
  const settings s = make_settings(1, 10000, 0, 50);
  const double gib = 1024.0 * 1024.0 * 1024.0;
  EXPECT_EQ(estimate_memory(s, segs).models, (20006.0 * 65536 + 12e8) * 8);
  try {
    check_memory(s, segs, 8 * gib);
    ADD_FAILURE() << "18.7 GiB passed on a machine of 8 GiB";
  } catch (const input_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "tdspec: in.txt:3: expected models that fit in this machine's 8 GiB of memory, "
              "found an estimate of 18.7 GiB (nfq = 10000 bins, 1 segment of 256 data lines, 1 "
              "fitter of PSD mode)");
  }
  EXPECT_NO_THROW(check_memory(s, segs, 19 * gib));
  EXPECT_NO_THROW(check_memory(s, segs, 0.0));  // unknown: nothing to compare with
}

TEST(RunMemory, FiguresCarryABinaryUnit) {
  EXPECT_EQ(memory_text(512), "512 B");
  EXPECT_EQ(memory_text(1536), "1.5 KiB");
  EXPECT_EQ(memory_text(241.0 * 1024 * 1024 * 1024), "241 GiB");
  EXPECT_EQ(memory_text(3.2e19), "27.8 EiB");
}

}  // namespace
