// Cost of one likelihood evaluation with gradient and Fisher matrix, and of
// the kernel build, for a power-spectrum model of n evenly sampled points
// and 8 bins; each against the literal dense-product or element-by-element
// form. The test model has no kernel factors, so it takes the dense path;
// psd10 over the same samples takes the factored one.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "models/psd.h"
#include "tests/support/literal_kernels.h"
#include "tests/support/literal_likelihood.h"
#include "tests/support/power_model.h"

namespace {

constexpr int kBins = 8;
constexpr double kNyquist = 0.5;  // cycles per bin of dt = 1

// Bin edges log-spaced from the lowest resolved frequency 1/n to Nyquist.
std::vector<double> log_edges(int n) {
  std::vector<double> e(kBins + 1);
  const double lo = std::log(1.0 / n), hi = std::log(kNyquist);
  for (int k = 0; k <= kBins; ++k) e[k] = std::exp(lo + (hi - lo) * k / kBins);
  return e;
}

power_model even_model(int n) {
  std::vector<double> t(n);
  for (int i = 0; i < n; ++i) t[i] = i;
  return power_model(t, wiggly_values(n, 0.2), std::vector<double>(n, 1.0), 1.0, log_edges(n));
}

alglib::real_1d_array bench_pars() {
  alglib::real_1d_array p;
  p.setlength(kBins);
  for (int k = 0; k < kBins; ++k) p[k] = 0.5 - 0.1 * k;
  return p;
}

// Times eval(p, logL, gradient, fisher), a log-likelihood with gradient and
// Fisher matrix of npar parameters, at the benchmark's parameters.
template <class Eval>
void time_dlikelihood(benchmark::State& state, int npar, Eval eval) {
  const alglib::real_1d_array p = bench_pars();
  alglib::real_1d_array g;
  alglib::real_2d_array f;
  g.setlength(npar);
  f.setlength(npar, npar);
  double logl;
  for (auto _ : state) {
    eval(p, logl, g, f);
    benchmark::DoNotOptimize(logl);
  }
}

// The same through a model's own dlikelihood.
template <class Model>
void time_dlikelihood(benchmark::State& state, Model& m) {
  time_dlikelihood(state, m.npar,
                   [&m](const alglib::real_1d_array& p, double& logl, alglib::real_1d_array& g,
                        alglib::real_2d_array& f) { m.dlikelihood(p, logl, g, f); });
}

void BM_dlikelihood(benchmark::State& state) {
  power_model m = even_model(static_cast<int>(state.range(0)));
  time_dlikelihood(state, m);
}

// The program's own model over the same curve: gradient and Fisher matrix
// from the factored kernels, no inverse.
void BM_dlikelihood_factored(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const power_model dense = even_model(n);
  alglib::real_1d_array t(dense.t), e(dense.x), err(dense.sig2), edges;
  for (int i = 0; i < n; ++i) err[i] = std::sqrt(err[i]);
  edges.setcontent(kBins + 1, log_edges(n).data());
  psd10 m(lcurve(t, e, err, dense.dt), edges);
  if (m.factors.empty()) state.SkipWithError("the kernel factors do not pay");
  time_dlikelihood(state, m);
}

void BM_dlikelihood_literal(benchmark::State& state) {
  power_model m = even_model(static_cast<int>(state.range(0)));
  time_dlikelihood(state, m.npar,
                   [&m](const alglib::real_1d_array& p, double& logl, alglib::real_1d_array& g,
                        alglib::real_2d_array& f) { literal_dlikelihood(m, p, logl, g, f); });
}

void BM_loglikelihood(benchmark::State& state) {
  power_model m = even_model(static_cast<int>(state.range(0)));
  const alglib::real_1d_array p = bench_pars();
  for (auto _ : state) benchmark::DoNotOptimize(m.loglikelihood(p));
}

void BM_init(benchmark::State& state) {
  power_model m = even_model(static_cast<int>(state.range(0)));
  alglib::real_1d_array edges;
  edges.setcontent(kBins + 1, log_edges(m.n).data());
  for (auto _ : state) {
    m.init(edges, 1);
    benchmark::ClobberMemory();
  }
}

// The bin and extension kernels of init, each element on its own.
void BM_init_literal_kernels(benchmark::State& state) {
  power_model m = even_model(static_cast<int>(state.range(0)));
  alglib::real_1d_array edges, ext;
  edges.setcontent(kBins + 1, log_edges(m.n).data());
  const double ext_edges[] = {edges[0] * 0.1, edges[0], edges[kBins], edges[kBins] * 10.0};
  ext.setcontent(4, ext_edges);
  for (auto _ : state) {
    literal_kernels(m.n, m.dt, m.t, edges, m.cos_kern, m.sin_kern);
    literal_kernels(m.n, m.dt, m.t, ext, m.ext_cos_kern, m.ext_sin_kern);
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_dlikelihood)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_dlikelihood_factored)
    ->Arg(256)
    ->Arg(512)
    ->Arg(1024)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_dlikelihood_literal)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_loglikelihood)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_init)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_init_literal_kernels)->Arg(256)->Arg(512)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
