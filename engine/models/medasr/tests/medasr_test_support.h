#pragma once

#include <memory>
#include <vector>

#include "medasr_fixture.h"
#include "models/medasr/medasr_arch.h"
#include "models/medasr/medasr_model.h"
#include "testkit/loaded_model.h"

namespace zelcor::medasr::test {

using testkit::LogCapture;

// A fixture loaded through the C interface on the CPU.
struct LoadedMedAsr {
  explicit LoadedMedAsr(const fixture::MedAsrFixtureSpec& spec = {}, int n_threads = 1);
  const MedAsrModel& model() const { return *static_cast<const MedAsrModel*>(loaded->model); }
  MedAsrSession& session() const { return *static_cast<MedAsrSession*>(loaded->session); }
  zelcor_status status() const { return loaded->load_status; }

  std::unique_ptr<testkit::LoadedModel> loaded;
};

// The load status of a fixture.
zelcor_status load_status_of(const fixture::MedAsrFixtureSpec& spec);

// Samples whose unpadded frame count is `mel_frames` for the fixture's window and hop.
int samples_for_frames(const fixture::MedAsrFixtureSpec& spec, int mel_frames);

// Deterministic noise of `count` samples.
std::vector<float> noise(int count, uint64_t seed);

}  // namespace zelcor::medasr::test
