#include "core/batch/thread_rules.h"

#include <ggml-backend.h>
#include <gtest/gtest.h>
#include <sched.h>

#include "core/batch/parallel_for.h"
#include "testkit/cpu_backend.h"

namespace zelcor {
namespace {

TEST(ThreadRulesTest, RequestsBelowTheHardwareCountStay) {
  struct Case {
    int requested;
    int expected;
  };
  for (const Case& c : {Case{0, 8}, Case{-3, 8}, Case{1000, 8}, Case{8, 8}, Case{3, 3}, Case{1, 1}, Case{7, 7}}) {
    EXPECT_EQ(resolve_n_threads(c.requested, 8), c.expected) << c.requested;
  }
  EXPECT_EQ(resolve_n_threads(1, 1), 1);
  EXPECT_EQ(resolve_n_threads(0, 0), 1);
  EXPECT_GE(hardware_threads(), 1);
}

// Under taskset or a container's CPU set the machine has more CPUs than the process may use.
TEST(ThreadRulesTest, TheHardwareCountIsTheAffinityMasks) {
  cpu_set_t before;
  ASSERT_EQ(sched_getaffinity(0, sizeof(before), &before), 0);
  int first = 0;
  while (!CPU_ISSET(first, &before)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
  const int pinned = hardware_threads();
  ASSERT_EQ(sched_setaffinity(0, sizeof(before), &before), 0);
  EXPECT_EQ(pinned, 1);
  EXPECT_EQ(hardware_threads(), CPU_COUNT(&before));
}

TEST(ThreadRulesTest, BackendThreadsDefaultToAtMostEight) {
  EXPECT_EQ(set_backend_n_threads(nullptr, 0, 4), 4);
  EXPECT_EQ(set_backend_n_threads(nullptr, -1, 16), 8);
  EXPECT_EQ(set_backend_n_threads(nullptr, 12, 16), 12);

  ggml_backend_t cpu = zelcor::testkit::cpu_backend_init();
  ggml_backend_sched_t sched = ggml_backend_sched_new(&cpu, nullptr, 1, 64, false, true);
  EXPECT_EQ(set_backend_n_threads(sched, 3, 16), 3);
  ggml_backend_sched_free(sched);
  ggml_backend_free(cpu);
}

TEST(ThreadRulesTest, TheCpuModuleTakesItsThreadCountThroughTheRegistry) {
  ggml_backend_t cpu = zelcor::testkit::cpu_backend_init();
  ASSERT_NE(cpu, nullptr);
  EXPECT_TRUE(set_backend_threads(cpu, 2));
  ggml_backend_free(cpu);
}

TEST(ParallelForTest, UsesNoMoreWorkersThanItems) {
  struct Case {
    int n;
    int threads;
    int hardware;
    int workers;
  };
  for (const Case& c : {Case{0, 4, 8, 0}, Case{-2, 4, 8, 0}, Case{3, 16, 8, 3}, Case{10, 4, 8, 4},
                        Case{10, 0, 6, 6}, Case{10, -1, 0, 1}, Case{1, 8, 8, 1}}) {
    EXPECT_EQ(parallel_worker_count(c.n, c.threads, c.hardware), c.workers)
        << c.n << " items, " << c.threads << " threads, " << c.hardware << " hardware";
  }
}

}  // namespace
}  // namespace zelcor
