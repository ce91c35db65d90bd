#pragma once

#include <cstdint>
#include <vector>

#include "models/parakeet/decode/parakeet_decoder.h"

// Greedy decoding of the transducer heads on the host: the LSTM predictor runs only after an
// emission (or at the start), the joint once per iteration over the encoder frame projected once
// for the whole call. Every decoder appends to `out`; a call stops after 16·T + 1024 iterations.
// `threads` below 1 means min(8, hardware threads); the result does not depend on it.
namespace zelcor::parakeet {

// The iteration cap of a call over T frames.
int64_t transducer_iteration_cap(int32_t T);

// Token-and-duration decoding of T rows of D floats (frame-major): each iteration takes the best
// token of the V token logits and the duration of the best duration logit (durations[0] with a
// single duration), emits non-blank tokens with that duration and advances by it; max_symbols
// bounds the zero-duration steps at one frame. 1 for missing frames, T or D below 1, or a D other
// than the joint's (logged); 8 at the iteration cap (logged, the emitted tokens stay); otherwise 0.
int decode_tdt(const ParakeetDecoder& decoder, const float* frames, int32_t T, int32_t D, int32_t threads,
               std::vector<EmittedToken>& out);

// Plain transducer decoding: a blank advances one frame, an emission stays unless max_symbols
// emissions were made at the frame. Statuses as decode_tdt.
int decode_rnnt(const ParakeetDecoder& decoder, const float* frames, int32_t T, int32_t D, int32_t threads,
                std::vector<EmittedToken>& out);

// decode_rnnt over one chunk of a stream, starting from the caller's predictor state and last
// token (-1 at the start of a stream; a state of another shape restarts from zeros and -1);
// emitted frames are offset by `frame_offset`. On success the state and last token become the
// chunk's; at the cap (8) they stay as they were. 2 for a head other than rnnt.
int decode_rnnt_stream(const ParakeetDecoder& decoder, const float* frames, int32_t T, int32_t D, LstmState& state,
                       int32_t& last_token, int32_t frame_offset, int32_t threads, std::vector<EmittedToken>& out);

// Confidence of a token from the V token logits: 1 - H(softmax) / ln V (1 when V < 2).
float token_confidence(const float* logits, int32_t V);

}  // namespace zelcor::parakeet
