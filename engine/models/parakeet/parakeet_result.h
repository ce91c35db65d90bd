#pragma once

#include <cstdint>
#include <span>

#include "core/text/tokenizer.h"
#include "models/parakeet/decode/parakeet_decoder.h"
#include "zelcor.h"

struct zelcor_session;

// The session's result from the tokens a decoder emitted.
namespace zelcor::parakeet {

// Whether a token is special: the tokenizer says so, or its piece is a locale tag such as
// "<en-US>" ("<", 2 or 3 lower-case letters, "-", 2 to 4 letters, ">").
bool is_tag_token(const Tokenizer& vocab, int32_t id);

// Milliseconds per encoder frame: subsampling factor x 1000 x hop / sample rate.
double frame_ms(int32_t subsampling_factor, int32_t hop_length, int32_t sample_rate);

// Fills tokens, words (split where a piece begins with U+2581), one segment, the text (blanks
// squeezed and trimmed) and the raw text (every emitted token) for the asked timestamp kind
// (auto: token), and marks the result valid, also when no token is kept. Special tokens are
// dropped unless the parameters keep special tags.
void fill_result(zelcor_session& session, const Tokenizer& vocab, std::span<const EmittedToken> emitted,
                 double ms_per_frame, const zelcor_run_params* params);

// Trims the result to a timestamp kind: none drops tokens and words and zeroes the segments'
// times and references, segment drops tokens and words and zeroes the segments' references, word
// drops tokens and zeroes the token references of words and segments, token keeps everything.
void apply_timestamp_kind(zelcor_session& session, int32_t kind);

// The result of a stream from all its emitted tokens: tokens with their times (word index -1),
// the text (blanks squeezed and trimmed), the raw text, token timestamps, no words or segments.
// With clamp_ms 0 or more no token reaches past it (t1, then t0, cut to it). Without an emitted
// token the result is invalid with timestamp kind 0.
void rebuild_stream_result(zelcor_session& session, const Tokenizer& vocab, std::span<const EmittedToken> emitted,
                           double ms_per_frame, bool keep_special, int64_t clamp_ms);

}  // namespace zelcor::parakeet
