#ifndef TDSPEC_TESTS_SUPPORT_CPU_MASK_H
#define TDSPEC_TESTS_SUPPORT_CPU_MASK_H

#include <gtest/gtest.h>
#include <sched.h>

#include <optional>

// Number of CPUs in the calling thread's affinity mask, straight from the
// system call.
inline int mask_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 0;
  return CPU_COUNT(&set);
}

// While alive, the calling thread (and every thread or process it starts)
// may run on one CPU only, the first of its mask, as under taskset -c; the
// mask is restored at the end of the scope.
class one_cpu_scope {
 public:
  one_cpu_scope() {
    CPU_ZERO(&saved_);
    EXPECT_EQ(sched_getaffinity(0, sizeof(saved_), &saved_), 0);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (CPU_ISSET(c, &saved_)) {
        CPU_SET(c, &one);
        break;
      }
    }
    EXPECT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  }
  ~one_cpu_scope() { sched_setaffinity(0, sizeof(saved_), &saved_); }
  one_cpu_scope(const one_cpu_scope&) = delete;
  one_cpu_scope& operator=(const one_cpu_scope&) = delete;

 private:
  cpu_set_t saved_;
};

// Runs check once with the calling thread restricted to one CPU, then once on
// its whole affinity mask, each under a trace that says which.
template <class F>
void on_one_and_all_cpus(F check) {
  for (bool one : {true, false}) {
    SCOPED_TRACE(one ? "one CPU" : "all CPUs");
    std::optional<one_cpu_scope> scope;
    if (one) scope.emplace();
    check();
  }
}

#endif
