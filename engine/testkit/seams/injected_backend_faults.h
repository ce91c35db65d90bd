#pragma once

#include <utility>

#include "core/backend/backend_faults.h"

// The engine as tests link it (zelcor_objects) takes its backend faults from here.
namespace zelcor::testkit {

// Replaces the faults in force in this process; set them before the engine places or frees
// devices.
void inject_backend_faults(BackendFaults faults);

// Injects faults for its lifetime and then restores the ones it replaced.
class ScopedBackendFaults {
 public:
  explicit ScopedBackendFaults(BackendFaults faults) : previous_(backend_faults()) {
    inject_backend_faults(std::move(faults));
  }
  ~ScopedBackendFaults() { inject_backend_faults(std::move(previous_)); }
  ScopedBackendFaults(const ScopedBackendFaults&) = delete;
  ScopedBackendFaults& operator=(const ScopedBackendFaults&) = delete;

 private:
  BackendFaults previous_;
};

}  // namespace zelcor::testkit
