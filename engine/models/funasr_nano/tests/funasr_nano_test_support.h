#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "funasr_nano_fixture.h"
#include "models/funasr_nano/funasr_nano_model.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_arch.h"
#include "zelcor.h"

// Loaded FunASR Nano fixtures for the architecture's tests.
namespace zelcor::funasr_nano::test {

using LoadedNano = testkit::LoadedArch<FunAsrNanoModel, FunAsrNanoSession>;

// Seeded noise at 16 kHz, amplitude 0.3.
std::vector<float> noise(int n_samples, uint64_t seed = 5);

// Samples that give exactly `frames` LFR frames with the fixture's default front end (window 400,
// hop 160, lfr 3 / 2).
int samples_for_frames(int32_t frames);

// A fixture whose decoder answers with these pieces of the fixture vocabulary (a successor script);
// the prompt's last piece, "\n", heads the script.
fixture::FunAsrNanoFixtureSpec scripted(const std::vector<std::string>& words);

}  // namespace zelcor::funasr_nano::test
