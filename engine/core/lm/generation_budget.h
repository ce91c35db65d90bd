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

// The positions a run may use: the session's n_ctx when it lies in 1 .. max_positions - 1, else the
// decoder's max_positions.
int32_t run_context(int32_t max_positions, int32_t session_n_ctx);

// 0 when a prompt of t_prompt tokens, n_audio of them audio, leaves kGenerationFloor tokens of the
// context for output; else 17, logged as "<caller>: input too long — ..." with the sizes.
int check_generation_room(const char* caller, int32_t n_audio, int32_t t_prompt, int32_t context);

}  // namespace zelcor
