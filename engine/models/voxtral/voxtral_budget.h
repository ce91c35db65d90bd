#pragma once

#include <cstdint>

// How many positions a run may use and how many tokens it may generate.
namespace zelcor::voxtral {

// Tokens every prompt keeps room for after it in the context.
inline constexpr int32_t kGenerationReserve = 448;

// The session's n_ctx within the position table; the table alone when n_ctx is not given.
int32_t context_limit(int32_t session_n_ctx, int32_t max_positions);

// Whether a prompt of t_prompt ids leaves the reserve free in the context.
bool prompt_fits(int32_t t_prompt, int32_t context);

// The tokens a transcription or translation may generate: one per audio token, at least the
// reserve, at most what the context leaves after the prompt (never below 0).
int32_t generation_budget(int32_t n_audio, int32_t context, int32_t t_prompt);

// The budget of the decode: all the context leaves for an instruct run, else the generation budget.
int32_t decode_budget(bool instruct, int32_t n_audio, int32_t context, int32_t t_prompt);

}  // namespace zelcor::voxtral
