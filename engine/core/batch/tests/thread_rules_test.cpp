#include "core/batch/thread_rules.h"

#include <ggml-backend.h>
#include <gtest/gtest.h>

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
