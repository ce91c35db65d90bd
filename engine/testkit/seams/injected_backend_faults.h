#pragma once

#include "core/backend/backend_faults.h"

// The engine as tests link it (zelcor_objects) takes its backend faults from here.
namespace zelcor::testkit {

// Replaces the faults in force in this process; set them before the engine places or frees
// devices.
void inject_backend_faults(BackendFaults faults);

}  // namespace zelcor::testkit
