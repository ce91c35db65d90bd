#pragma once

#include <vector>

#include "testkit/cpu_modules.h"

namespace zelcor::testkit {

// Whether the CPU backend in use holds F32 weights as product panels at all (its AVX2 and AVX-512
// builds do).
bool backend_holds_panels();

// The runnable CPU modules (runnable_cpu_modules) whose backends hold F32 weights as product panels,
// best first.
std::vector<const CpuModule*> panel_cpu_modules();

}  // namespace zelcor::testkit
