#pragma once

#include <cstdint>

// How much of the decoder's context a run may use and how many tokens it may generate.
namespace zelcor::canary_qwen {

// Tokens of room every prompt must leave for the output.
inline constexpr int32_t kOutputFloor = 256;

// The session's n_ctx when it lies in 1 .. max_position_embeddings - 1, else max_position_embeddings.
int32_t context_limit(int32_t session_n_ctx, int32_t max_position_embeddings);

// Whether a prompt of t_prompt tokens leaves kOutputFloor tokens of room in the context.
bool prompt_fits(int32_t t_prompt, int32_t context);

// Tokens the decoder may generate after the prompt: twelve per second of audio (n_audio tokens of
// ms_per_audio_token each; n_audio itself when the rate is unknown), at least kOutputFloor, at
// most what the context leaves after the prompt, never below 0.
int32_t generation_budget(double ms_per_audio_token, int32_t n_audio, int32_t context, int32_t t_prompt);

}  // namespace zelcor::canary_qwen
