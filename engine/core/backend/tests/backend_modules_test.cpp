// The build's backend modules: the CPU backend is one module per x86-64 instruction-set level,
// and the engine loads the best one the CPU runs from the module folder at its first use. Each
// case runs in a fresh process, as the worker does.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>
#include <string>

#include <ggml-backend.h>

#include "core/backend/backend_modules.h"
#include "subprocess.h"
#include "zelcor.h"

namespace {

using zelcor::backend_test::ChildResult;
using zelcor::backend_test::run_self;

void print_log(int level, const char* message, void*) { std::printf("[%d] %s\n", level, message); }

// Reports the CPU device's module file and the instruction sets that module was compiled for.
void report_cpu_module() {
  ggml_backend_dev_t device = ggml_backend_dev_by_type(GGML_BACKEND_DEVICE_TYPE_CPU);
  if (device == nullptr) return;
  ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(device);
  void* get_features = ggml_backend_reg_get_proc_address(reg, "ggml_backend_get_features");
  if (get_features == nullptr) return;
  Dl_info info{};
  if (::dladdr(get_features, &info) != 0 && info.dli_fname != nullptr)
    std::printf("module=%s\n", info.dli_fname);
  for (ggml_backend_feature* f = reinterpret_cast<ggml_backend_get_features_t>(get_features)(reg);
       f->name != nullptr; ++f) {
    std::printf("feature=%s\n", f->name);
  }
}

int run_child(const std::string& mode) {
  zelcor_log_set(&print_log, nullptr);
  if (mode == "default") {
    std::printf("status=%d\n", zelcor_init_backends_default());
    std::printf("devices=%zu\n", zelcor_device_count());
    report_cpu_module();
  } else if (mode == "missing") {
    std::printf("status=%d\n", zelcor::load_backend_modules_from("/nonexistent/quorvel-ggml-modules"));
  }
  std::fflush(stdout);
  return 0;
}

std::set<std::string> cpu_flags() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("flags", 0) != 0) continue;
    std::istringstream words(line.substr(line.find(':') + 1));
    std::set<std::string> flags;
    for (std::string word; words >> word;) flags.insert(word);
    return flags;
  }
  return {};
}

TEST(BackendModulesTest, TheBestCpuVariantForThisMachineLoadsFromTheModuleFolder) {
  const ChildResult child = run_self({"--child", "default"}, {{"ZELCOR_BACKENDS", nullptr}});
  ASSERT_EQ(child.exit_code, 0) << child.output;
  EXPECT_NE(child.output.find("status=0\n"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find(std::string("[1] zelcor_init_backends: 1 compute device(s) registered after "
                                          "scanning ") +
                              zelcor::backend_module_dir() + ": CPU\n"),
            std::string::npos)
      << child.output;

  const size_t at = child.output.find("module=");
  ASSERT_NE(at, std::string::npos) << child.output;
  const std::filesystem::path module = child.output.substr(at + 7, child.output.find('\n', at) - at - 7);
  EXPECT_TRUE(std::filesystem::equivalent(module.parent_path(), zelcor::backend_module_dir())) << module;
  EXPECT_EQ(module.filename().string().rfind("libggml-cpu-", 0), 0u) << module;

  // ggml keeps the module with the highest score among those the CPU runs, and each of these
  // instruction sets outweighs every set below it: the module has it exactly when the CPU does.
  const std::set<std::string> flags = cpu_flags();
  ASSERT_FALSE(flags.empty());
  const auto cpu_has = [&](std::initializer_list<const char*> names) {
    for (const char* name : names) {
      if (flags.count(name) == 0) return false;
    }
    return true;
  };
  const struct {
    const char* feature;
    bool cpu;
  } cases[] = {
      {"AVX2", cpu_has({"sse4_2", "avx", "f16c", "fma", "avx2", "bmi2"})},
      {"AVX512", cpu_has({"sse4_2", "avx", "f16c", "fma", "avx2", "bmi2", "avx512f", "avx512cd", "avx512vl",
                          "avx512dq", "avx512bw"})},
      {"AVX512_VNNI", cpu_has({"sse4_2", "avx", "f16c", "fma", "avx2", "bmi2", "avx512f", "avx512cd",
                               "avx512vl", "avx512dq", "avx512bw", "avx512_vnni"})},
  };
  for (const auto& c : cases) {
    const bool reported = child.output.find(std::string("feature=") + c.feature + "\n") != std::string::npos;
    EXPECT_EQ(reported, c.cpu) << c.feature << " in " << module << "\n" << child.output;
  }
}

TEST(BackendModulesTest, AMissingModuleFolderIsABackendErrorThatNamesTheFolder) {
  const ChildResult child = run_self({"--child", "missing"}, {{"ZELCOR_BACKENDS", nullptr}});
  ASSERT_EQ(child.exit_code, 0) << child.output;
  EXPECT_NE(child.output.find("status=8\n"), std::string::npos) << child.output;
  EXPECT_NE(
      child.output.find("[3] zelcor: the ggml backend module folder /nonexistent/quorvel-ggml-modules is "
                        "missing, so no compute device can be registered"),
      std::string::npos)
      << child.output;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[2]);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
