#pragma once

#include <cstdint>
#include <vector>

#include "canary_fixture.h"

// Double-precision references of a Canary fixture's networks, from the values the fixture writes.
namespace zelcor::canary::test {

// The encoder over mel [n_frames, 128] (band-major rows): the FastConformer reference, then the
// projection when the fixture has one. Result [d, T_enc], T_enc in `*frames`.
std::vector<double> reference_encoder(const fixture::CanaryFixtureSpec& spec, const std::vector<float>& mel,
                                      int64_t n_frames, int64_t* frames);

// The decoder over tokens at positions 0 .. n - 1 with causal self-attention and cross-attention
// over enc [d, T]: the raw logits [V, n].
std::vector<double> reference_decoder(const fixture::CanaryFixtureSpec& spec,
                                      const std::vector<int32_t>& tokens, const std::vector<double>& enc,
                                      int64_t T);

// Greedy decoding after the prompt, recomputed from the start for every token: the produced tokens
// without eos, at most `max_new`.
std::vector<int32_t> reference_greedy(const fixture::CanaryFixtureSpec& spec, std::vector<int32_t> prompt,
                                      const std::vector<double>& enc, int64_t T, int32_t max_new);

}  // namespace zelcor::canary::test
