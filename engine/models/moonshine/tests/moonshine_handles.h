#pragma once
// The Moonshine model and session behind a loaded model's C handles.
#include "models/moonshine/moonshine_model.h"
#include "testkit/loaded_model.h"

namespace zelcor::moonshine::test {

inline MoonshineSession& session_of(testkit::LoadedModel& m) { return *static_cast<MoonshineSession*>(m.session); }
inline const MoonshineModel& model_of(const testkit::LoadedModel& m) {
  return *static_cast<const MoonshineModel*>(m.model);
}

}  // namespace zelcor::moonshine::test
