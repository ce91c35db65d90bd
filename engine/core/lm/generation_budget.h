#pragma once

#include <cstdint>

// How many tokens an audio-language model's greedy decode may generate after its prompt.
namespace zelcor {

// Tokens every run may generate, whatever its audio.
inline constexpr int32_t kGenerationFloor = 256;

// Twelve tokens per second of audio (n_audio tokens of ms_per_token milliseconds each; n_audio
// itself when the rate is unknown), at least kGenerationFloor, at most what the context leaves
// after the prompt, never below 0.
int32_t generation_budget(double ms_per_token, int32_t n_audio, int32_t context, int32_t t_prompt);

}  // namespace zelcor
