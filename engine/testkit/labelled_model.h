#pragma once

#include <cstdint>

#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "testkit/seams/injected_backend_faults.h"

namespace zelcor::testkit {

// A model loaded while CPU devices carry the device kind `kind` (a zelcor_device_kind), so its
// placement, and the choices an architecture makes from it, are those of such a device; 0 loads it
// on the plain CPU. The faults it injected stay in force while it lives.
struct LabelledModel {
  LabelledModel(const GgufFixture& fixture, int32_t kind);

  ScopedBackendFaults faults;
  LoadedModel loaded;
};

}  // namespace zelcor::testkit
