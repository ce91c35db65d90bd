#pragma once

#include <string>
#include <vector>

#include <ggml-backend.h>
#include <ggml-cpu.h>

// Every CPU backend module of the build that this CPU can run, for tests of kernels that differ
// between instruction-set levels: ggml's registry keeps only the best one.
namespace zelcor::testkit {

struct CpuModule {
  std::string name;  // "haswell" for libggml-cpu-haswell.so
  ggml_backend_reg_t reg = nullptr;
};

// The modules of the build's module folder whose score on this CPU is above 0, best first, each
// loaded once per process on its own (outside ggml's registry).
const std::vector<CpuModule>& runnable_cpu_modules();

// A backend on the module's CPU device, with `n_threads` when above 0; NULL without a device.
ggml_backend_t cpu_module_backend_init(const CpuModule& module, int n_threads = 0);

// The F32 panel rules of a runnable module, from its registry; NULL when it tells none.
const ggml_cpu_f32_panel_rules* cpu_module_panel_rules(const CpuModule& module);

struct ModulePanelRules {
  std::string name;  // as CpuModule::name
  ggml_cpu_f32_panel_rules rules{};
};

// The F32 panel rules of every CPU module of the build's module folder, whether this CPU can run it
// or not: each is read from the module's exported constant, and none of the module's code runs.
std::vector<ModulePanelRules> every_cpu_module_panel_rules();

}  // namespace zelcor::testkit
