#pragma once

#include <memory>

#include "granite5_ctc_fixture.h"
#include "models/granite_speech5_ctc/granite5_ctc_arch.h"
#include "models/granite_speech5_ctc/granite5_ctc_model.h"
#include "testkit/loaded_model.h"

namespace zelcor::granite5_ctc::test {

using testkit::LogCapture;

// A fixture loaded through the C interface.
struct LoadedGranite {
  explicit LoadedGranite(const fixture::Granite5CtcFixtureSpec& spec, int n_threads = 1);
  const Granite5CtcModel& model() const { return *static_cast<const Granite5CtcModel*>(loaded->model); }

  std::unique_ptr<testkit::LoadedModel> loaded;
};

// The load status of a fixture.
zelcor_status load_status_of(const fixture::Granite5CtcFixtureSpec& spec);

}  // namespace zelcor::granite5_ctc::test
