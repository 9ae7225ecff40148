#include "models/parallel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/cpu_mask.h"

namespace {

// Called from bodies: waits until want bodies have arrived. A split that does
// not run them at the same time would leave the first waiting for ever, so it
// gives up (false) after 20 s.
bool meet(std::atomic<int>& arrived, int want) {
  ++arrived;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (arrived.load() < want) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::yield();
  }
  return true;
}

// A split of one index whose body splits two: whether the two inner bodies
// ran at the same time.
bool nested_pair_meets() {
  std::atomic<int> arrived{0}, met{0};
  parallel_for(1, [&](int) { parallel_for(2, [&](int) { met += meet(arrived, 2); }); });
  return met.load() == 2;
}

}  // namespace

TEST(CpuCount, FollowsTheAffinityMaskAsItChanges) {
  const int all = mask_cpus();
  ASSERT_GE(all, 1);
  EXPECT_EQ(cpu_count(), all);
  {
    one_cpu_scope one;
    EXPECT_EQ(cpu_count(), 1);
  }
  EXPECT_EQ(cpu_count(), all);
}

TEST(ParallelFor, RunsEveryIndexOnce) {
  on_one_and_all_cpus([] {
    for (int count : {-1, 0, 1, 2, 3, 17, 1000}) {
      SCOPED_TRACE("count " + std::to_string(count));
      const std::size_t size = static_cast<std::size_t>(std::max(count, 0));
      std::unique_ptr<std::atomic<int>[]> hits(new std::atomic<int>[size + 1]);
      for (std::size_t i = 0; i <= size; ++i) hits[i] = 0;
      std::atomic<int> outside{0};
      parallel_for(count, [&](int i) {
        if (i < 0 || i >= count)
          ++outside;
        else
          ++hits[static_cast<std::size_t>(i)];
      });
      EXPECT_EQ(outside.load(), 0);
      for (std::size_t i = 0; i < size; ++i) EXPECT_EQ(hits[i].load(), 1) << "index " << i;
    }
  });
}

TEST(ParallelFor, OnOneCpuRunsEveryBodyOnTheCallingThread) {
  one_cpu_scope one;
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> elsewhere{0};
  parallel_for(8, [&](int) {
    if (std::this_thread::get_id() != caller) ++elsewhere;
    parallel_for(8, [&](int) {
      if (std::this_thread::get_id() != caller) ++elsewhere;
    });
  });
  EXPECT_EQ(elsewhere.load(), 0);
}

TEST(ParallelFor, RunsBodiesAtTheSameTimeOnSeveralCpus) {
  if (cpu_count() < 2) GTEST_SKIP() << "the affinity mask holds one CPU";
  std::atomic<int> arrived{0}, met{0};
  parallel_for(2, [&](int) { met += meet(arrived, 2); });
  EXPECT_EQ(met.load(), 2);
  // A split of one index leaves the CPUs to the split inside its body.
  arrived = 0;
  met = 0;
  parallel_for(1, [&](int) { parallel_for(2, [&](int) { met += meet(arrived, 2); }); });
  EXPECT_EQ(met.load(), 2);
  // Two outer bodies with two CPUs or more each: both inner splits run their
  // two bodies at once, four at the same time.
  if (cpu_count() < 4) return;
  arrived = 0;
  met = 0;
  parallel_for(2, [&](int) { parallel_for(2, [&](int) { met += meet(arrived, 4); }); });
  EXPECT_EQ(met.load(), 4);
}

// The pool grows in the first split that asks for helpers, nested or not: in
// a fresh process (the death-test child re-runs this binary for this test
// alone) a split of one index leaves its CPUs to the split in its body.
TEST(ParallelForDeathTest, NestedSplitInAFreshProcessRunsItsBodiesAtTheSameTime) {
  if (cpu_count() < 2) GTEST_SKIP() << "the affinity mask holds one CPU";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(nested_pair_meets() ? 0 : 1), testing::ExitedWithCode(0), "");
}

TEST(ParallelFor, NestedSplitsRunNoMoreThreadsThanCpus) {
  const int cpus = cpu_count();
  // An outer split that takes every CPU runs the inner splits serially, each
  // on the thread of its outer body.
  std::atomic<int> elsewhere{0};
  parallel_for(cpus, [&](int) {
    const std::thread::id outer = std::this_thread::get_id();
    parallel_for(4, [&](int) {
      if (std::this_thread::get_id() != outer) ++elsewhere;
    });
  });
  EXPECT_EQ(elsewhere.load(), 0);

  // Splits of fewer indices than CPUs share the CPUs out among the inner
  // splits: bodies running at once never outnumber the CPUs.
  for (int outer : {2, 3}) {
    SCOPED_TRACE("outer split of " + std::to_string(outer));
    std::atomic<int> running{0}, peak{0};
    parallel_for(outer, [&](int) {
      parallel_for(40, [&](int) {
        const int now = ++running;
        int seen = peak.load();
        while (now > seen && !peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --running;
      });
    });
    EXPECT_LE(peak.load(), cpus);
  }
}

// A body of a split that takes every CPU may, once the other bodies have
// ended, hand more CPUs to its own nested splits.
TEST(ParallelFor, ShareScopeLendsTheCpusOfEndedBodiesToANestedSplit) {
  const int cpus = cpu_count();
  if (cpus < 4) GTEST_SKIP() << "the affinity mask holds fewer than 4 CPUs";
  std::atomic<int> arrived{0}, met{0};
  parallel_for(cpus, [&](int i) {
    if (i != 0) return;
    cpu_share_scope four(4);
    parallel_for(4, [&](int) { met += meet(arrived, 4); });
  });
  EXPECT_EQ(met.load(), 4);
}

TEST(ParallelFor, RethrowsTheFirstExceptionInIndexOrderOnceEveryIndexRan) {
  on_one_and_all_cpus([] {
    for (bool nested : {false, true}) {
      SCOPED_TRACE(nested ? "thrown in a nested split" : "thrown in the split");
      std::atomic<int> ran{0};
      auto body = [&](int i) {
        ++ran;
        if (i == 13 || i == 5) throw std::runtime_error("index " + std::to_string(i));
      };
      std::string caught;
      try {
        if (nested)
          parallel_for(1, [&](int) { parallel_for(20, body); });
        else
          parallel_for(20, body);
      } catch (const std::runtime_error& e) {
        caught = e.what();
      }
      EXPECT_EQ(caught, "index 5");
      EXPECT_EQ(ran.load(), 20);
    }
  });
}
