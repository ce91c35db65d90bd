#pragma once
// The Cohere session behind a loaded model's C handle.
#include "models/cohere/cohere_model.h"
#include "testkit/loaded_model.h"

namespace zelcor::cohere::test {

inline CohereSession& session_of(testkit::LoadedModel& m) { return *static_cast<CohereSession*>(m.session); }

}  // namespace zelcor::cohere::test
