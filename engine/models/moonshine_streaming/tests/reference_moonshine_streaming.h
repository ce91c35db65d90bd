#pragma once

#include <cstdint>
#include <vector>

#include "moonshine_streaming_fixture.h"

// A double-precision Moonshine streaming model written from the architecture's description over a
// fixture's values, independent of the engine's graphs. Sequences are frame after frame.
namespace zelcor::moonshine_streaming::test {

// The encoder output [E, T_enc] of raw samples, a multiple of frame_len.
std::vector<double> reference_encoder(const fixture::MoonshineStreamingFixtureSpec& spec,
                                      const std::vector<float>& samples);

// The adapter output [D, T] of encoder frames [E, T] at absolute positions first, first + 1, ...
std::vector<double> reference_adapter(const fixture::MoonshineStreamingFixtureSpec& spec,
                                      const std::vector<double>& encoded, int32_t first_position);

// Layer `layer`'s cross-attention keys (or values) [D, T] of adapted frames [D, T].
std::vector<double> reference_cross(const fixture::MoonshineStreamingFixtureSpec& spec,
                                    const std::vector<double>& adapted, uint32_t layer, bool keys);

// Log-softmax logits [V, n] of the decoder fed `tokens` at positions 0 ... n-1 over adapted frames
// [D, T].
std::vector<double> reference_decoder(const fixture::MoonshineStreamingFixtureSpec& spec,
                                      const std::vector<int32_t>& tokens, const std::vector<double>& adapted);

// Greedy decoding from the start token over adapted frames [D, T]: up to `max_tokens` tokens,
// ending before eos.
std::vector<int32_t> reference_greedy(const fixture::MoonshineStreamingFixtureSpec& spec,
                                      const std::vector<double>& adapted, int max_tokens);

}  // namespace zelcor::moonshine_streaming::test
