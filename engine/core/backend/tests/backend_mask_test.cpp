// The allowed-backend mask, ZELCOR_BACKENDS and zelcor_init_backends_ex. The mask freezes at
// the first registration and the environment is read once, so every case runs in a fresh process.
// The build's module folder is scanned before any folder a caller names.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/backend/backend_mask.h"
#include "core/backend/backend_modules.h"
#include "subprocess.h"
#include "zelcor.h"

namespace {

using zelcor::backend_test::ChildResult;
using zelcor::backend_test::run_self;

void print_log(int level, const char* message, void*) { std::printf("[%d] %s\n", level, message); }

zelcor_status init_with(uint32_t mask, const char* dir = nullptr) {
  zelcor_backend_init_params params;
  zelcor_backend_init_params_init(&params);
  params.allowed_backends = mask;
  params.backend_dir = dir;
  return zelcor_init_backends_ex(&params);
}

int run_child(const std::string& mode, const char* dir) {
  zelcor_log_set(&print_log, nullptr);
  if (mode == "allowed") {
    std::printf("allowed=0x%08x\n", zelcor_allowed_backends());
    std::printf("devices=%zu\n", zelcor_device_count());
  } else if (mode == "sequence") {
    std::printf("first=%d\n", init_with(ZELCOR_BACKEND_MASK_CPU));
    std::printf("devices=%zu\n", zelcor_device_count());
    std::printf("widen=%d\n", init_with(ZELCOR_BACKEND_MASK_CPU | ZELCOR_BACKEND_MASK_METAL));
    std::printf("same=%d\n", init_with(ZELCOR_BACKEND_MASK_CPU));
    zelcor_backend_init_params short_params;
    zelcor_backend_init_params_init(&short_params);
    short_params.struct_size = 19;
    std::printf("short=%d\n", zelcor_init_backends_ex(&short_params));
    std::printf("null=%d\n", zelcor_init_backends_ex(nullptr));
  } else if (mode == "scan") {
    std::printf("scan1=%d\n", init_with(ZELCOR_BACKEND_MASK_CPU, dir));
    std::printf("scan2=%d\n", init_with(ZELCOR_BACKEND_MASK_CPU, dir));
  }
  std::fflush(stdout);
  return 0;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(BackendMaskTest, ZelcorBackendsTable) {
  struct Case {
    const char* value;
    const char* allowed;
    const char* warning;  // nullptr: no warning
  };
  const Case cases[] = {
      {nullptr, "allowed=0xffffffff", nullptr},
      {"", "allowed=0xffffffff", nullptr},
      {"CPU", "allowed=0x00000001", nullptr},
      {"metal, cpu", "allowed=0x00000003", nullptr},
      {"\tVulkan,,cuda rocm", "allowed=0x0000001d", nullptr},
      {"other", "allowed=0x80000001", nullptr},
      {"metal,gpu", "allowed=0x00000003",
       "[3] ZELCOR_BACKENDS='metal,gpu': unknown backend name(s) ignored; it now allows: cpu,metal "
       "(valid: cpu, metal, vulkan, cuda, rocm, other, all)"},
      {"gpu", "allowed=0x00000001", "it now allows: cpu (valid:"},
      {"all,gpu", "allowed=0xffffffff", "it now allows: all (valid:"},
      {"ALL", "allowed=0xffffffff", nullptr},
  };
  for (const Case& c : cases) {
    const ChildResult child = run_self({"--child", "allowed"}, {{"ZELCOR_BACKENDS", c.value}});
    const std::string label = c.value != nullptr ? c.value : "(unset)";
    EXPECT_EQ(child.exit_code, 0) << label << "\n" << child.output;
    EXPECT_NE(child.output.find(c.allowed), std::string::npos) << label << "\n" << child.output;
    if (c.warning != nullptr) {
      EXPECT_NE(child.output.find(c.warning), std::string::npos) << label << "\n" << child.output;
      EXPECT_EQ(count(child.output, "unknown backend name(s)"), 1u) << label;
    } else {
      EXPECT_EQ(child.output.find("unknown backend name(s)"), std::string::npos) << label << "\n"
                                                                                 << child.output;
    }
    // The CPU stays allowed whatever the variable says.
    EXPECT_EQ(child.output.find("devices=0\n"), std::string::npos) << label << "\n" << child.output;
  }
}

TEST(BackendMaskTest, TheMaskFreezesAtTheFirstRegistration) {
  const ChildResult child = run_self({"--child", "sequence"}, {{"ZELCOR_BACKENDS", nullptr}});
  ASSERT_EQ(child.exit_code, 0) << child.output;
  EXPECT_NE(child.output.find("first=0\n"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("widen=8\n"), std::string::npos) << child.output;
  EXPECT_NE(
      child.output.find("[3] zelcor_init_backends_ex: allowed-backend mask is already fixed at 0x00000001 "
                        "(backends were registered earlier in this process); cannot change it to 0x00000003"),
      std::string::npos)
      << child.output;
  EXPECT_NE(child.output.find("same=0\n"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("short=14\n"), std::string::npos) << child.output;
  // Defaults ask for every backend, which differs from the frozen CPU-only mask.
  EXPECT_NE(child.output.find("null=8\n"), std::string::npos) << child.output;
}

TEST(BackendMaskTest, AScanAsksTheFilterOnceAndRefusesMaskedModules) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zelcor_backend_scan_modules";
  std::filesystem::create_directories(dir);
  ::chmod(dir.c_str(), 0755);
  const ChildResult child = run_self({"--child", "scan", dir.string()}, {{"ZELCOR_BACKENDS", nullptr}});
  ASSERT_EQ(child.exit_code, 0) << child.output;
  EXPECT_NE(child.output.find("scan1=0\n"), std::string::npos) << child.output;
  EXPECT_NE(child.output.find("scan2=0\n"), std::string::npos) << child.output;
  const std::string module_dir = zelcor::backend_module_dir();
  const std::string module_report =
      "[1] zelcor_init_backends: 1 compute device(s) registered after scanning " + module_dir + ": CPU\n";
  const size_t module_scan = child.output.find(module_report);
  ASSERT_NE(module_scan, std::string::npos) << child.output;
  const std::string scan = child.output.substr(module_scan + module_report.size());
  // Refusals reach the callback at debug level, once: the second scan of the directory is skipped.
  EXPECT_EQ(count(scan, "[4] backend 'vulkan' not registered: excluded by allowed-backend mask\n"), 1u)
      << child.output;
  EXPECT_EQ(count(scan, "[4] backend 'metal' not registered"), 1u) << child.output;
  EXPECT_EQ(child.output.find("backend 'blas' not registered"), std::string::npos) << child.output;
  EXPECT_EQ(count(scan, "[1] zelcor_init_backends: 1 compute device(s) registered after scanning " +
                            dir.string() + ": CPU\n"),
            1u)
      << child.output;
  std::filesystem::remove_all(dir);
}

TEST(BackendMaskTest, ScanRefusesMissingEmptyAndSharedDirectories) {
  const std::filesystem::path shared = std::filesystem::temp_directory_path() / "zelcor_backend_scan_shared";
  std::filesystem::create_directories(shared);
  ::chmod(shared.c_str(), 0777);
  const struct {
    std::string dir;
    const char* status;
    const char* message;
  } cases[] = {
      {"/nonexistent/zelcor-modules", "scan1=3\n",
       "zelcor_init_backends: /nonexistent/zelcor-modules is not an existing directory"},
      {"", "scan1=1\n", nullptr},
      {shared.string(), "scan1=1\n", "is writable by other users or not owned by this user or root"},
  };
  for (const auto& c : cases) {
    const ChildResult child = run_self({"--child", "scan", c.dir}, {{"ZELCOR_BACKENDS", nullptr}});
    EXPECT_EQ(child.exit_code, 0) << c.dir << "\n" << child.output;
    EXPECT_NE(child.output.find(c.status), std::string::npos) << c.dir << "\n" << child.output;
    if (c.message != nullptr) {
      EXPECT_NE(child.output.find(c.message), std::string::npos) << child.output;
    }
    EXPECT_EQ(child.output.find("compute device(s) registered after scanning " + c.dir + ":"),
              std::string::npos)
        << child.output;
  }
  std::filesystem::remove_all(shared);
}

TEST(BackendMaskTest, RegistryNamesMapToMaskBits) {
  const std::pair<const char*, uint32_t> cases[] = {
      {"cpu", ZELCOR_BACKEND_MASK_CPU},     {"CPU", ZELCOR_BACKEND_MASK_CPU},
      {"BLAS", ZELCOR_BACKEND_MASK_CPU},    {"zendnn", ZELCOR_BACKEND_MASK_CPU},
      {"Metal", ZELCOR_BACKEND_MASK_METAL}, {"Vulkan", ZELCOR_BACKEND_MASK_VULKAN},
      {"cuda", ZELCOR_BACKEND_MASK_CUDA},   {"hip", ZELCOR_BACKEND_MASK_ROCM},
      {"rocm", ZELCOR_BACKEND_MASK_OTHER},  {"cpux", ZELCOR_BACKEND_MASK_OTHER},
      {"", ZELCOR_BACKEND_MASK_OTHER},      {nullptr, ZELCOR_BACKEND_MASK_OTHER},
  };
  for (const auto& [name, bit] : cases)
    EXPECT_EQ(zelcor::backend_name_bit(name), bit) << (name ? name : "(null)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3 && std::strcmp(argv[1], "--child") == 0)
    return run_child(argv[2], argc >= 4 ? argv[3] : nullptr);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
