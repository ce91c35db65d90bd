#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "models/voxtral_realtime/voxtral_realtime_model.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_arch.h"
#include "testkit/reference_decoder.h"
#include "voxtral_realtime_fixture.h"
#include "zelcor.h"

// Loaded Voxtral realtime fixtures for the architecture's tests.
namespace zelcor::voxtral_realtime::test {

using LoadedRealtime = testkit::LoadedArch<VoxtralRealtimeModel, VoxtralRealtimeSession>;

// Seeded log-mel-like values, bin-major: mel_bins rows of n_frames.
std::vector<float> seeded_mel(uint32_t mel_bins, int32_t n_frames, uint64_t seed);

// A sine of `hz` at 16 kHz, amplitude 0.3, with a slow swell so that frames differ.
std::vector<float> tone(int n_samples, double hz = 440.0);

// The feed-forward norm scales of `delay` in double precision, one row of hidden values per layer:
// (1 + linear_2 GELU(linear_1 c)) x norm_ffn with c the delay's cosines and sines.
std::vector<std::vector<double>> reference_ada_scale(const fixture::VoxtralRealtimeFixture& fx,
                                                     int32_t delay);

// The fixture's decoder with the feed-forward norms replaced by the scales of `delay`.
testkit::ref::LmRef conditioned_lm(const fixture::VoxtralRealtimeFixture& fx, int32_t delay);

// Greedy decoding in double precision where position p reads token p's embedding plus audio row p
// (rows of `audio`, hidden values each): the first token after the prompt is kept whatever it is,
// later ones until the end token (dropped) or position n_audio.
std::vector<int32_t> reference_greedy(const fixture::VoxtralRealtimeFixture& fx,
                                      const testkit::ref::LmRef& lm, const std::vector<int32_t>& prompt,
                                      const std::vector<float>& audio, int32_t n_audio);

// The run's prompt: bos and 32 + delay streaming pads.
std::vector<int32_t> run_prompt(const fixture::VoxtralRealtimeFixture& fx, int32_t delay);

// The ids of fixture words (" hello", "</s>", ...).
std::vector<int32_t> ids_of(const fixture::VoxtralRealtimeFixture& fx, const std::vector<std::string>& words);

// Run params asking for `drafts` speculative drafts.
zelcor_run_params drafts_params(int32_t drafts);

// The largest difference relative to the largest reference value.
double error_to_largest(const std::vector<float>& got, const std::vector<double>& want);

}  // namespace zelcor::voxtral_realtime::test
