// Model placement on the registered devices. Each case runs in a fresh process with its own
// injected backend faults; a relabelled CPU stands in for the GPUs and accelerators this machine
// lacks.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "core/api/device_kind.h"
#include "core/backend/placement.h"
#include "core/model/model.h"
#include "seams/injected_backend_faults.h"
#include "subprocess.h"
#include "support/skip_policy.h"
#include "zelcor.h"

namespace {

using zelcor::backend_test::ChildResult;
using zelcor::backend_test::run_self;

void print_log(int level, const char* message, void*) { std::printf("[%d] %s\n", level, message); }

// Faults as the child's arguments: "cpu-kind=<kind name>", "init-throws=<pattern>",
// "no-simdgroup=<pattern>", "teardown-throws".
zelcor::BackendFaults parse_faults(int argc, char** argv) {
  zelcor::BackendFaults faults;
  for (int i = 0; i < argc; ++i) {
    const std::string fault = argv[i];
    const std::string value = fault.substr(fault.find('=') + 1);
    if (fault.starts_with("cpu-kind=")) {
      for (int kind = ZELCOR_DEVICE_KIND_CPU; kind <= ZELCOR_DEVICE_KIND_GPU; ++kind) {
        if (value == zelcor::device_kind_name(kind)) faults.cpu_device_kind = kind;
      }
    } else if (fault.starts_with("init-throws=")) {
      faults.device_init_throws = value;
    } else if (fault.starts_with("no-simdgroup=")) {
      faults.metal_lacks_simdgroup_mm = value;
    } else if (fault == "teardown-throws") {
      faults.teardown_throws = true;
    }
  }
  return faults;
}

// Places with (request, device choice) and prints the outcome, the primary's place in the
// list and the device the model reports once the placement is handed to it.
int run_child(int request, const std::string& device_choice) {
  zelcor_log_set(&print_log, nullptr);
  // The devices register at start, as in the engine worker.
  if (zelcor_init_backends_default() != ZELCOR_OK) return 1;
  ggml_backend_dev_t device = nullptr;
  int not_a_device = 0;
  if (device_choice == "first") device = ggml_backend_dev_get(0);
  if (device_choice == "bogus") device = reinterpret_cast<ggml_backend_dev_t>(&not_a_device);
  zelcor::Placement placement;
  const int status = zelcor::select_model_device(request, device, "test", placement);
  int primary_index = -1;
  for (size_t i = 0; i < placement.backends.size(); ++i) {
    if (placement.backends[i] == placement.primary) primary_index = static_cast<int>(i);
  }
  std::printf("status=%d request=%d kind=%d n=%zu primary_at=%d\n", status, placement.request,
              placement.primary_kind, placement.backends.size(), primary_index);
  zelcor_model model;
  zelcor::assign_placement(model, placement);
  zelcor_device* reported = zelcor_model_device(&model);
  std::printf("model_device=%s backend_name=%s\n",
              reported == nullptr                                                     ? "none"
              : reported == reinterpret_cast<zelcor_device*>(ggml_backend_dev_get(0)) ? "dev0"
                                                                                      : "other",
              model.backend_name.c_str());
  zelcor_device_info info;
  zelcor_device_info_init(&info);
  if (zelcor_device_get_info(zelcor_device_get(0), &info) == ZELCOR_OK) {
    std::printf("dev0 kind_name=%s type=%d\n", info.kind_name, info.type);
  }
  std::fflush(stdout);
  return 0;
}

struct Case {
  const char* label;
  int request;
  const char* device;  // "none", "first" (the CPU device) or "bogus"
  std::vector<std::string> faults;    // as parse_faults reads them
  std::vector<std::string> expected;  // parts of the child's output
};

void expect_case(const Case& c) {
  std::vector<std::string> arguments = {"--child", std::to_string(c.request), c.device};
  arguments.insert(arguments.end(), c.faults.begin(), c.faults.end());
  const ChildResult child = run_self(arguments, {{"ZELCOR_BACKENDS", nullptr}});
  EXPECT_EQ(child.exit_code, 0) << c.label << "\n" << child.output;
  for (const std::string& part : c.expected) {
    EXPECT_NE(child.output.find(part), std::string::npos) << c.label << ": missing \"" << part << "\"\n"
                                                          << child.output;
  }
}

TEST(PlacementTest, PlacementOnTheCpuOnlyMachine) {
  const Case cases[] = {
      {"auto",
       0,
       "none",
       {},
       {"status=0 request=0 kind=1 n=1 primary_at=0", "model_device=dev0 backend_name=CPU"}},
      {"cpu strict",
       1,
       "none",
       {},
       {"status=0 request=1 kind=1 n=1", "[1] test: using cpu backend (strict)"}},
      {"cpu with accel",
       4,
       "none",
       {},
       {"status=0 request=4 kind=1 n=1", "[1] test: using cpu backend (with accel)"}},
      {"metal missing",
       2,
       "none",
       {},
       {"status=8 request=2 kind=0 n=0", "[3] test: metal backend requested but not available",
        "model_device=none"}},
      {"rocm missing", 6, "none", {}, {"status=8", "[3] test: rocm backend requested but not available"}},
      {"invalid request",
       7,
       "none",
       {},
       {"status=1 request=0", "[3] test: invalid zelcor_backend_request value 7"}},
      {"negative request", -1, "none", {}, {"status=1 request=0", "invalid zelcor_backend_request value -1"}},
      {"explicit cpu",
       1,
       "first",
       {},
       {"status=0 request=1 kind=1 n=1 primary_at=0", "[1] test: using selected cpu device: CPU"}},
      {"explicit cpu under auto", 0, "first", {}, {"status=0 request=0 kind=1 n=1"}},
      {"explicit cpu under metal",
       2,
       "first",
       {},
       {"status=1", "[3] test: selected cpu device does not match requested metal backend"}},
      {"explicit device, bad request",
       9,
       "first",
       {},
       {"status=1", "invalid zelcor_backend_request value 9"}},
      {"unregistered device",
       0,
       "bogus",
       {},
       {"status=1", "[3] test: device handle is not registered with this runtime"}},
  };
  for (const Case& c : cases) expect_case(c);
}

TEST(PlacementTest, GpuAndAcceleratorPathsWithARelabelledCpu) {
  const std::string as_vulkan = "cpu-kind=vulkan";
  const std::string as_metal = "cpu-kind=metal";
  const std::string as_accel = "cpu-kind=accel";
  const std::string no_simdgroup = "no-simdgroup=*";
  const Case cases[] = {
      // The GPU goes first and is the primary; a fresh CPU backend ends the list.
      {"auto picks the gpu",
       0,
       "none",
       {as_vulkan},
       {"status=0 request=0 kind=3 n=2 primary_at=0", "[1] test: using vulkan backend: CPU",
        "dev0 kind_name=vulkan type=1"}},
      {"vulkan request", 3, "none", {as_vulkan}, {"status=0 request=3 kind=3 n=2 primary_at=0"}},
      {"metal request, vulkan only",
       2,
       "none",
       {as_vulkan},
       {"status=8", "metal backend requested but not available"}},
      {"explicit vulkan under metal",
       2,
       "first",
       {as_vulkan},
       {"status=1", "[3] test: selected vulkan device does not match requested metal backend"}},
      {"explicit vulkan under auto",
       0,
       "first",
       {as_vulkan},
       {"status=0 request=0 kind=3 n=2 primary_at=0", "[1] test: using selected vulkan device: CPU"}},
      // A Metal GPU without simdgroup matrix multiply: skipped under auto, used with a warning on request.
      {"auto skips old metal",
       0,
       "none",
       {as_metal, no_simdgroup},
       {"status=0 request=0 kind=1 n=1 primary_at=0",
        "[2] test: skipping Metal device \"CPU\": no simdgroup matrix multiply (pre-Apple7 GPU)"}},
      {"metal request takes old metal",
       2,
       "none",
       {as_metal, no_simdgroup},
       {"status=0 request=2 kind=2 n=2 primary_at=0",
        "[2] test: Metal device \"CPU\" has no simdgroup matrix multiply (pre-Apple7 GPU); transcription may "
        "be "
        "incorrect and very slow"}},
      {"explicit old metal",
       2,
       "first",
       {as_metal, no_simdgroup},
       {"status=0 request=2 kind=2", "has no simdgroup matrix multiply"}},
      {"metal by name fragment",
       0,
       "none",
       {as_metal, "no-simdgroup=CP"},
       {"status=0 request=0 kind=1 n=1", "skipping Metal device"}},
      {"metal, fragment does not match",
       0,
       "none",
       {as_metal, "no-simdgroup=M2"},
       {"status=0 request=0 kind=2 n=2 primary_at=0"}},
      // Accelerators follow the GPU and precede the CPU; they are never a primary.
      {"auto with accel",
       0,
       "none",
       {as_accel},
       {"status=0 request=0 kind=1 n=2 primary_at=1", "[1] test: using accel backend: CPU",
        "dev0 kind_name=accel type=3"}},
      {"cpu strict ignores accel", 1, "none", {as_accel}, {"status=0 request=1 kind=1 n=1 primary_at=0"}},
      {"cpu with accel", 4, "none", {as_accel}, {"status=0 request=4 kind=1 n=2 primary_at=1"}},
      {"explicit accel",
       0,
       "first",
       {as_accel},
       {"status=1", "[3] test: accelerator device CPU cannot be a model primary"}},
  };
  for (const Case& c : cases) expect_case(c);
}

TEST(PlacementTest, FaultInjection) {
  const Case cases[] = {
      {"every init throws",
       0,
       "none",
       {"init-throws=*"},
       {"status=8 request=0 kind=0 n=0",
        "[2] test: device \"CPU\" init threw: injected device initialisation fault - skipping it",
        "[3] test: failed to initialize CPU backend"}},
      {"matching init throws",
       1,
       "first",
       {"init-throws=CP"},
       {"status=8", "init threw", "[3] test: failed to initialize selected device CPU"}},
      {"other init passes",
       0,
       "none",
       {"init-throws=GPU0"},
       {"status=0 request=0 kind=1 n=1"}},
      {"gpu init throws, cpu fails too",
       0,
       "none",
       {"cpu-kind=vulkan", "init-throws=*"},
       {"status=8 request=0 kind=0 n=0"}},
      // The model's teardown frees through the guarded frees: the injected fault is logged, not thrown.
      {"teardown throws",
       0,
       "none",
       {"teardown-throws"},
       {"status=0",
        "[2] ggml_backend_free threw during teardown (contained; resource may leak): "
        "injected teardown fault"}},
  };
  for (const Case& c : cases) expect_case(c);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "--child") == 0) {
    zelcor::testkit::inject_backend_faults(parse_faults(argc - 4, argv + 4));
    return run_child(std::atoi(argv[2]), argv[3]);
  }
  testing::InitGoogleTest(&argc, argv);
  return quorvel::test_support::run_all_tests();
}
