#pragma once

#include <cstdint>

// The sizes and limits of encoder-decoder decoding, as pure functions.
namespace zelcor {

inline constexpr int32_t kEncDecMinNewTokens = 512;

// The most decoder positions a file may give a decoder without a position table (rotary positions):
// a run's self-attention cache and its token budget follow the count, and speech decoders use a few
// thousand at most.
inline constexpr int32_t kMaxRotaryDecoderPositions = 1 << 16;

// The self-attention capacity: the session's n_ctx when positive and below the model's position
// count (1024 when the model gives none), else that count.
int32_t enc_dec_n_ctx(int32_t session_n_ctx, int32_t model_positions);

// Twelve tokens per second of audio: frame_ms x T_enc / 1000 x 12 truncated (0 when not positive),
// or T_enc when the frame duration is unknown (0).
int32_t enc_dec_budget(double frame_ms, int32_t T_enc);

// New tokens a single run may produce: the budget raised to 512, capped by n_ctx - n_prompt.
int32_t enc_dec_max_new(int32_t budget, int32_t n_ctx, int32_t n_prompt);

// The smallest 1024 x 2^k at least `needed`, capped by n_ctx.
int32_t enc_dec_kv_capacity(int32_t needed, int32_t n_ctx);

// Encoder frames after subsampling by `factor`: ceil for a power of two, floor for other factors,
// the frames themselves for a factor below 2.
int32_t enc_dec_subsampled_frames(int32_t frames, int32_t factor);

// Whether a placement of this device kind decodes with the fixed step graph (GPU kinds) rather
// than rebuilding a one-token graph per step (CPU, accelerators, unset).
bool enc_dec_fixed_step_path(int32_t device_kind);

}  // namespace zelcor
