#pragma once

#include <string>

// Faults and device relabelling injected into device placement and teardown, so tests reach
// paths for devices this machine lacks and failures it never has. The shipped library is linked
// with backend_faults_none.cpp, which injects nothing and reads nothing; only the engine's test
// build links settable ones (engine/testkit/seams/).
namespace zelcor {

struct BackendFaults {
  // Every guarded free throws after freeing.
  bool teardown_throws = false;
  // Device patterns: "*" matches every device, any other text the devices whose name contains
  // it, an empty one none. A matched device's initialisation throws.
  std::string device_init_throws;
  // A matched Metal device is treated as lacking simdgroup matrix multiply.
  std::string metal_lacks_simdgroup_mm;
  // A device kind (zelcor_device_kind) that CPU devices are labelled with; 0 leaves them CPUs.
  int cpu_device_kind = 0;
};

// The faults in force.
const BackendFaults& backend_faults();

// True when a device pattern of BackendFaults matches `device_name`.
bool fault_matches_device(const std::string& pattern, const char* device_name);

}  // namespace zelcor
