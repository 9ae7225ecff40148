// Speed of the ALGLIB dense kernels a likelihood pass is made of, in FLOP/s:
// the n x n product of C^-1 with a kernel derivative and the Cholesky factor
// of the covariance, serial and split over the CPUs. Shows whether the build picked up ALGLIB's
// SIMD kernels.
#include <benchmark/benchmark.h>
#include <linalg.h>

#include "models/cholesky.h"

namespace {

// A symmetric positive definite n x n matrix: a smooth kernel plus a diagonal.
alglib::real_2d_array spd_matrix(int n) {
  alglib::real_2d_array a;
  a.setlength(n, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i][j] = 1.0 / (1.0 + 0.01 * (i - j) * (i - j)) + (i == j ? n : 0);
  return a;
}

void set_rate(benchmark::State& state, double flops) {
  state.counters["FLOP/s"] =
      benchmark::Counter(flops, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_rmatrixgemm(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  const alglib::real_2d_array a = spd_matrix(n), b = spd_matrix(n);
  alglib::real_2d_array c;
  c.setlength(n, n);
  for (auto _ : state) {
    alglib::rmatrixgemm(n, n, n, 1.0, a, 0, 0, 0, b, 0, 0, 0, 0.0, c, 0, 0);
    benchmark::ClobberMemory();
  }
  set_rate(state, 2.0 * n * n * n);
}

// Times factor(l, n) on a copy of the same SPD matrix each iteration.
template <class Factor>
void time_cholesky(benchmark::State& state, Factor factor) {
  const int n = static_cast<int>(state.range(0));
  const alglib::real_2d_array a = spd_matrix(n);
  alglib::real_2d_array l;
  for (auto _ : state) {
    state.PauseTiming();
    l = a;
    state.ResumeTiming();
    benchmark::DoNotOptimize(factor(l, n));
  }
  set_rate(state, n * static_cast<double>(n) * n / 3.0);
}

void BM_spdmatrixcholesky(benchmark::State& state) {
  time_cholesky(state, [](alglib::real_2d_array& l, int n) {
    return alglib::spdmatrixcholesky(l, n, false);
  });
}

// The same factor, split over the CPUs (same bits).
void BM_parallel_cholesky(benchmark::State& state) {
  time_cholesky(state, [](alglib::real_2d_array& l, int n) { return parallel_cholesky(l, n); });
}

}  // namespace

BENCHMARK(BM_rmatrixgemm)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
// The sizes both Cholesky benchmarks run at: around the size from which the
// split factor is used, and the large segments.
void cholesky_sizes(benchmark::internal::Benchmark* b) {
  for (int n : {256, 384, 512, 768, 1024, 2048}) b->Arg(n);
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_spdmatrixcholesky)->Apply(cholesky_sizes);
BENCHMARK(BM_parallel_cholesky)->Apply(cholesky_sizes)->UseRealTime();

BENCHMARK_MAIN();
