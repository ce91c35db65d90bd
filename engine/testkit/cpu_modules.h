#pragma once

#include <string>
#include <vector>

#include <ggml-backend.h>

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

}  // namespace zelcor::testkit
