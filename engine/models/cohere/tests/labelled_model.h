#pragma once

#include <cstdint>

#include "seams/injected_backend_faults.h"
#include "testkit/loaded_model.h"

namespace zelcor::cohere::test {

// A model loaded while CPU devices carry the device kind `kind` (a zelcor_device_kind), so its
// placement, and the decoding choices made from it, are those of such a device; 0 loads it on the
// plain CPU. The faults it injected stay in force while it lives.
struct LabelledModel {
  LabelledModel(const testkit::GgufFixture& fixture, int32_t kind);

  testkit::ScopedBackendFaults faults;
  testkit::LoadedModel loaded;
};

}  // namespace zelcor::cohere::test
