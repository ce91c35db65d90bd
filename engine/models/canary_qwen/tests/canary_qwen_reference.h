#pragma once

#include <cstdint>
#include <vector>

#include "canary_qwen_fixture.h"

// Double-precision references of a Canary-Qwen fixture's networks, from the values the file holds.
namespace zelcor::canary_qwen::test {

// The audio embeddings of mel [n_frames, 128] (band-major rows): the FastConformer encoder, then
// the linear projector. Result [hidden, T] (hidden values per audio token), T in `*frames`.
std::vector<double> reference_audio_embeddings(const fixture::CanaryQwenFixtureSpec& spec,
                                               const std::vector<float>& mel, int64_t n_frames, int64_t* frames);

}  // namespace zelcor::canary_qwen::test
