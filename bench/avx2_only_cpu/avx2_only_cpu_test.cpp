#include "avx2_only_cpu.h"

#include <cpuid.h>
#include <signal.h>
#include <sys/mman.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <thread>

#include <ggml-backend.h>
#include <gtest/gtest.h>

#include "core/backend/backend_modules.h"
#include "support/skip_policy.h"

namespace {

bool cpu_flag(const std::string& flag) {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("flags", 0) == 0) return (line + " ").find(" " + flag + " ") != std::string::npos;
  return false;
}

struct Leaf7 {
  uint32_t ebx = 0, ecx = 0;
};
Leaf7 leaf7() {
  uint32_t a = 0, b = 0, c = 0, d = 0;
  __cpuid_count(7, 0, a, b, c, d);
  return {b, c};
}

// The cases that read the masked answers; they need a CPU and kernel that fault on cpuid.
class Avx2OnlyCpuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zelcor::bench::avx2_only_cpu()) {
      if (!cpu_flag("cpuid_fault")) QUORVEL_HOST_CANNOT_RUN("this CPU cannot fault on cpuid");
      FAIL() << "the mask is not in force although the CPU can fault on cpuid (run with ZELCOR_BENCH_AVX2_ONLY=1)";
    }
  }
};

TEST_F(Avx2OnlyCpuTest, CpuidHidesAvx512InEveryThreadAndKeepsAvx2) {
  for (const Leaf7 seen : {leaf7(), [] {
                             Leaf7 other;
                             std::thread([&] { other = leaf7(); }).join();
                             return other;
                           }()}) {
    EXPECT_EQ(seen.ebx & (1u << 16), 0u) << "AVX512F";
    EXPECT_EQ(seen.ecx & (1u << 11), 0u) << "AVX512_VNNI";
    EXPECT_EQ((seen.ebx >> 5) & 1u, cpu_flag("avx2") ? 1u : 0u) << "AVX2 as the CPU has it";
  }
  EXPECT_NE(zelcor::bench::avx2_only_cpu_report().find(" x"), std::string::npos)
      << zelcor::bench::avx2_only_cpu_report();
}

TEST_F(Avx2OnlyCpuTest, GgmlLoadsACpuModuleWithoutAvx512) {
  ASSERT_EQ(zelcor::load_backend_modules(), 0);
  ggml_backend_reg_t cpu = ggml_backend_reg_by_name("CPU");
  ASSERT_NE(cpu, nullptr);
  using GetFeatures = ggml_backend_feature* (*)(ggml_backend_reg_t);
  auto get = reinterpret_cast<GetFeatures>(ggml_backend_reg_get_proc_address(cpu, "ggml_backend_get_features"));
  ASSERT_NE(get, nullptr);
  std::string features;
  for (ggml_backend_feature* f = get(cpu); f->name != nullptr; ++f) features += std::string(f->name) + " ";
  EXPECT_EQ(features.find("AVX512"), std::string::npos) << features;
  EXPECT_EQ(features.find("AVX_VNNI"), std::string::npos) << features;
  if (cpu_flag("avx2")) {
    EXPECT_NE(features.find("AVX2"), std::string::npos) << features;
  }
}

// The fault handler is installed whenever the mask is asked for, faulting on cpuid or not.
TEST(Avx2OnlyCpuHandler, AFaultOfTheProgramsOwnStillEndsIt) {
  // A page without access rights: the store faults as a stray pointer would.
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  EXPECT_EXIT(*static_cast<volatile int*>(page) = 1, ::testing::KilledBySignal(SIGSEGV), "");
  munmap(page, 4096);
}

}  // namespace
