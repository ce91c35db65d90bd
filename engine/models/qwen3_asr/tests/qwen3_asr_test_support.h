#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/qwen3_asr/qwen3_asr_model.h"
#include "qwen3_asr_fixture.h"
#include "reference_encoder.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_arch.h"
#include "zelcor.h"

// Loaded Qwen3-ASR fixtures for the architecture's tests.
namespace zelcor::qwen3_asr::test {

using LoadedQwen = testkit::LoadedArch<QwenAsrModel, QwenAsrSession>;

// The encoder sizes of a fixture spec, for the reference.
ReferenceEncoderDims reference_dims(const fixture::Qwen3AsrFixtureSpec& spec);

// A sine of `hz` at 16 kHz, amplitude 0.3.
std::vector<float> tone(int n_samples, double hz = 440.0);

// A fixture whose decoder answers with these pieces of the fixture vocabulary (a successor script).
fixture::Qwen3AsrFixtureSpec scripted(const std::vector<std::string>& words);

// Seeded log-mel-like values, bin-major: mel_bins rows of n_frames.
std::vector<float> seeded_mel(uint32_t mel_bins, int32_t n_frames, uint64_t seed);

}  // namespace zelcor::qwen3_asr::test
