// The engine's OpenBLAS thread count, fixed once per process when the library loads, so every
// case runs in a fresh process.
#include <gtest/gtest.h>

#include <cblas.h>
#include <sched.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "subprocess.h"

namespace {

using zelcor::backend_test::ChildResult;
using zelcor::backend_test::run_self;

TEST(HostBlasThreadsTest, SingleThreadedUnlessTheEnvironmentSetsACount) {
  // OpenBLAS takes no more threads than the process has processors.
  cpu_set_t mask;
  ASSERT_EQ(sched_getaffinity(0, sizeof(mask), &mask), 0);
  const std::string asked = "threads=" + std::to_string(std::min(2, CPU_COUNT(&mask))) + "\n";
  const struct {
    const char* env;
    std::string threads;
  } cases[] = {
      {nullptr, "threads=1\n"},
      {"", "threads=1\n"},
      {"2", asked},
  };
  for (const auto& c : cases) {
    const std::string label = c.env ? std::string("OPENBLAS_NUM_THREADS=") + c.env : "unset";
    const ChildResult child = run_self({"--child"}, {{"OPENBLAS_NUM_THREADS", c.env}});
    EXPECT_EQ(child.exit_code, 0) << label << "\n" << child.output;
    EXPECT_EQ(child.output, c.threads) << label;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "--child") == 0) {
    std::printf("threads=%d\n", openblas_get_num_threads());
    return 0;
  }
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
