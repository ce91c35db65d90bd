#pragma once

#include <cstdint>
#include <vector>

#include "moonshine_fixture.h"

// A double-precision Moonshine written from the architecture's description over a fixture's values,
// independent of the engine's graphs.
namespace zelcor::moonshine::test {

// The encoder output [d, T_enc] (frame after frame) of raw samples.
std::vector<double> reference_encoder(const fixture::MoonshineFixtureSpec& spec,
                                      const std::vector<float>& samples);

// Logits [V, n] (row after row) of the decoder fed `tokens` at positions 0 ... n-1 over the encoder
// output `encoded` [d, T_enc].
std::vector<double> reference_decoder(const fixture::MoonshineFixtureSpec& spec,
                                      const std::vector<int32_t>& tokens, const std::vector<double>& encoded,
                                      int64_t t_enc);

// Greedy decoding from the start token: up to `max_tokens` tokens, ending before eos. The first
// token is never id 0.
std::vector<int32_t> reference_greedy(const fixture::MoonshineFixtureSpec& spec,
                                      const std::vector<double>& encoded, int64_t t_enc, int max_tokens);

// The rotated values of a head: trunc(head_dim x factor) rounded down to even.
int64_t reference_rope_dims(int64_t head_dim, double factor);

}  // namespace zelcor::moonshine::test
