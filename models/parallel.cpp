#include "models/parallel.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// CPUs given to the body the current thread runs; 0 outside any body.
thread_local int thread_share = 0;

// Largest CPU set asked for: far beyond any machine, it ends the doubling.
constexpr int kMaxCpuSet = 1 << 20;

int at_least_one(int count) { return count > 0 ? count : 1; }

}  // namespace

int cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) return at_least_one(CPU_COUNT(&set));
  // A kernel built for more CPUs than a fixed set holds refuses it: ask again
  // with a larger set.
  bool too_small = errno == EINVAL;
  for (int cpus = 2 * CPU_SETSIZE; too_small && cpus <= kMaxCpuSet; cpus *= 2) {
    cpu_set_t* big = CPU_ALLOC(cpus);
    if (big == nullptr) return 1;
    const std::size_t size = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(size, big);
    const bool read = sched_getaffinity(0, size, big) == 0;
    too_small = !read && errno == EINVAL;
    const int count = read ? CPU_COUNT_S(size, big) : 0;
    CPU_FREE(big);
    if (read) return at_least_one(count);
  }
  return 1;
}

void parallel_for(int count, const std::function<void(int)>& body) {
  if (count <= 0) return;
  const int cpus = thread_share > 0 ? thread_share : cpu_count();
  const int threads = std::min(cpus, count);
  // Thread t gets cpus / threads CPUs for the calls inside its bodies, the
  // first cpus % threads threads one more.
  auto share_of = [&](int t) { return cpus / threads + (t < cpus % threads ? 1 : 0); };

  std::atomic<int> next{0};
  std::vector<std::exception_ptr> errors(static_cast<std::size_t>(count));
  auto worker = [&](int share) {
    const int outer = thread_share;
    thread_share = share;
    for (int i = next++; i < count; i = next++) {
      try {
        body(i);
      } catch (...) {
        errors[static_cast<std::size_t>(i)] = std::current_exception();
      }
    }
    thread_share = outer;
  };
  std::vector<std::thread> pool;
  pool.reserve(static_cast<std::size_t>(threads - 1));
  for (int t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(worker, share_of(t));
    } catch (const std::system_error&) {
      break;  // no thread to be had: the running ones take its indices
    }
  }
  worker(share_of(0));
  for (auto& th : pool) th.join();
  for (auto& e : errors)
    if (e) std::rethrow_exception(e);
}
