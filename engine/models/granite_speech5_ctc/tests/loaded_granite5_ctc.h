#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "granite5_ctc_fixture.h"
#include "models/granite_speech5_ctc/granite5_ctc_arch.h"
#include "models/granite_speech5_ctc/granite5_ctc_model.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"

namespace zelcor::granite5_ctc::test {

using testkit::LogCapture;

// Seeded audio-like samples of a modest level.
inline std::vector<float> noise(size_t n, uint64_t seed) { return testkit::seeded_values(seed, n, 0.3f); }

// A fixture loaded through the C interface.
struct LoadedGranite {
  explicit LoadedGranite(const fixture::Granite5CtcFixtureSpec& spec, int n_threads = 1);
  const Granite5CtcModel& model() const { return *static_cast<const Granite5CtcModel*>(loaded->model); }

  std::unique_ptr<testkit::LoadedModel> loaded;
};

// The load status of a fixture.
zelcor_status load_status_of(const fixture::Granite5CtcFixtureSpec& spec);

}  // namespace zelcor::granite5_ctc::test
