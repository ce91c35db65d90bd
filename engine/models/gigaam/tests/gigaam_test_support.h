#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gigaam_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::gigaam::test {

using testkit::FixtureFile;
using testkit::load_status_of;
using testkit::LoadedModel;
using testkit::LogCapture;

// 16 kHz audio: `bursts` sine bursts of `burst_s` seconds, each preceded by `gap_s` of zeros, then a
// final gap.
std::vector<float> sine_bursts(int bursts, double burst_s, double gap_s, double hz = 440.0,
                               float amplitude = 0.3f);

// Deterministic noise-like audio of `n` samples.
std::vector<float> noise_audio(size_t n, uint64_t seed, float amplitude = 0.2f);

}  // namespace zelcor::gigaam::test
