#pragma once

#include <cstdint>
#include <vector>

#include "sensevoice_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::sensevoice::test {

using testkit::FixtureFile;
using testkit::load_status_of;
using testkit::LoadedModel;
using testkit::LogCapture;

// Deterministic noise-like 16 kHz audio of `n` samples.
std::vector<float> noise_audio(size_t n, uint64_t seed, float amplitude = 0.2f);

// Run params with the library's defaults and the given language, itn and tag choice.
zelcor_run_params run_params(const char* language = nullptr, int32_t itn = 0, bool keep_special_tags = false);

}  // namespace zelcor::sensevoice::test
