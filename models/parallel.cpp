#include "models/parallel.h"

#include <ap.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace {

// CPUs given to the body the current thread runs; 0 outside any body.
thread_local int thread_share = 0;
// CPUs of the outermost split whose work the current thread runs; 0 outside
// any body. Nested splits grow the pool up to it, never beyond.
thread_local int thread_cpus = 0;

// Largest CPU set asked for: far beyond any machine, it ends the doubling.
constexpr int kMaxCpuSet = 1 << 20;

int at_least_one(int count) { return count > 0 ? count : 1; }

// One call of parallel_for: its indices go to whichever of its threads asks
// next.
struct split {
  split(int n, const std::function<void(int)>& b, int all)
      : count(n), body(b), cpus(all), errors(static_cast<std::size_t>(n)) {}
  const int count;
  const std::function<void(int)>& body;
  const int cpus;  // CPUs of the outermost split this one belongs to
  std::atomic<int> next{0};
  std::vector<std::exception_ptr> errors;  // by index
  int helping = 0;                         // helpers running its indices (pool lock)
  std::condition_variable helped;          // helping fell to 0
};

// Runs indices of s until none is left, with share CPUs for the splits that
// its bodies make.
void take_indices(split& s, int share) {
  const int outer = thread_share;
  const int outer_cpus = thread_cpus;
  thread_share = share;
  thread_cpus = s.cpus;
  for (int i = s.next++; i < s.count; i = s.next++) {
    try {
      s.body(i);
    } catch (...) {
      s.errors[static_cast<std::size_t>(i)] = std::current_exception();
    }
  }
  thread_share = outer;
  thread_cpus = outer_cpus;
}

// Threads kept waiting for work, so that a split costs a wake-up instead of
// a thread start: the likelihood splits its work many times a second. A
// call asks for helpers with tickets; an idle thread takes a ticket and joins
// the split. Tickets nobody took by the time the caller has run out of
// indices are withdrawn, so a split never waits for a thread that is not
// working on it.
class helper_pool {
 public:
  // Queues one ticket per entry of shares (the CPUs of that helper) for s,
  // and grows the pool to s.cpus - 1 threads, whether s is the outermost
  // split or one inside a body (an outer split of one index asks for no
  // helper itself): the shares of nested calls never add up to more helpers
  // than that.
  void ask(split& s, const std::vector<int>& shares) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int share : shares) {
      tickets_.push_back({&s, share});
      wake_.notify_one();
    }
    while (threads_ < s.cpus - 1) {
      try {
        std::thread(&helper_pool::serve, this).detach();
      } catch (const std::system_error&) {
        break;  // no thread to be had: the callers take its indices
      }
      ++threads_;
    }
  }

  // Withdraws the tickets of s that no helper took and waits for the helpers
  // that did.
  void finish(split& s) {
    std::unique_lock<std::mutex> lock(mutex_);
    tickets_.erase(std::remove_if(tickets_.begin(), tickets_.end(),
                                  [&](const ticket& t) { return t.s == &s; }),
                   tickets_.end());
    s.helped.wait(lock, [&] { return s.helping == 0; });
  }

 private:
  struct ticket {
    split* s;
    int share;
  };

  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !tickets_.empty(); });
      const ticket t = tickets_.front();
      tickets_.pop_front();
      ++t.s->helping;
      lock.unlock();
      take_indices(*t.s, t.share);
      lock.lock();
      if (--t.s->helping == 0) t.s->helped.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<ticket> tickets_;
  int threads_ = 0;
};

// Never destroyed: its threads wait for work until the process ends.
// ALGLIB finds out on first use which SIMD kernels the CPU has and keeps the
// answer in unguarded globals: asking once here, before the first helper
// starts, leaves the helpers only reading them.
helper_pool& pool() {
  static helper_pool* p = [] {
    alglib_impl::ae_cpuid();
    return new helper_pool;
  }();
  return *p;
}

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
  const bool outermost = thread_share == 0;
  const int cpus = outermost ? cpu_count() : thread_share;
  const int all = outermost ? cpus : thread_cpus;
  const int threads = std::min(cpus, count);
  // Thread t gets cpus / threads CPUs for the calls inside its bodies, the
  // first cpus % threads threads one more; the caller is thread 0.
  auto share_of = [&](int t) { return cpus / threads + (t < cpus % threads ? 1 : 0); };

  split s(count, body, all);
  if (threads > 1) {
    std::vector<int> shares;
    for (int t = 1; t < threads; ++t) shares.push_back(share_of(t));
    pool().ask(s, shares);
  }
  take_indices(s, share_of(0));
  if (threads > 1) pool().finish(s);
  for (auto& e : s.errors)
    if (e) std::rethrow_exception(e);
}

cpu_share_scope::cpu_share_scope(int cpus) : saved_(thread_share) {
  if (thread_share == 0) return;
  thread_share = std::max(1, std::min(cpus, thread_cpus));
}

cpu_share_scope::~cpu_share_scope() { thread_share = saved_; }
