#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <ggml.h>

#include "core/encdec/enc_dec_decoder.h"
#include "core/encdec/enc_dec_kv_cache.h"
#include "zelcor.h"

struct zelcor_model;
struct zelcor_session;

// Greedy decoding of one encoded utterance: cache, cross cache, prompt pass, then one token at a
// time on the rebuilt-step or the fixed-step path.
namespace zelcor {

struct EncDecDecodeSetup {
  zelcor_session* session = nullptr;  // abort callback, scratch context and scheduler, n_ctx, result
  const zelcor_model* model = nullptr;
  const EncDecDecoder* decoder = nullptr;
  EncDecKvCache* cache = nullptr;
  const char* caller = "";     // begins the messages ("cohere run")
  int32_t model_positions = 0; // the decoder's position count (cap of n_ctx)
  double frame_ms = 0.0;       // encoder frame duration, 0 when unknown
  int32_t eos = 0;
  ggml_type kv_type = GGML_TYPE_F16;
  bool flash = true;             // decoder flash attention
  bool fixed_step_path = false;  // one step graph built for max_n_kv positions
  // Tokens one utterance may produce, within the context's positions; 0: twelve per second of
  // audio, at least 512, within the context less the prompt.
  int32_t max_new = 0;
  // The first token from the prompt's full logits (the lowest index of the largest value from 1
  // on) even when no tensor is dumped; a batched decode takes each utterance's first token so too.
  bool first_from_logits = false;
  // The warning of a decode cut before end-of-stream, given the token count; empty: the core's.
  std::function<void(int32_t tokens)> warn_truncated;
  // Level of the truncation and repetition messages (a caller decoding often may pass
  // ZELCOR_LOG_DEBUG).
  int warn_level = ZELCOR_LOG_WARN;
  // Whether the prompt pass writes its taps while tensor dumping is on.
  bool dump = true;
  // Fills the cross part of the prepared cache (T_enc frames) in place of the projection of the
  // encoder output, which is then not read: 0, or the failure's status.
  std::function<int(EncDecKvCache& cache)> fill_cross;
  // Cross frames to make room for when the cache is allocated (at least T_enc), so that later
  // decodes over more frames keep it.
  int32_t cross_reserve = 0;
};

struct EncDecDecodeOutcome {
  std::vector<int32_t> tokens;  // without eos
  bool decoding = false;        // the loop was reached: the tokens are to be published
  bool truncated = false;
  bool repetition = false;
  int64_t decode_start_us = 0;  // steady-clock time the decode began
};

// Decodes `encoded` ([d, T_enc]), or what setup.fill_cross writes, after `prompt`. 0, 1 for a
// prompt longer than the context, 4 for a graph that does not build, 7 out of memory, 8 a failed
// compute, 13 aborted; the outcome's flags give statuses 18 and 19 to the caller.
int enc_dec_decode_single(const EncDecDecodeSetup& setup, const std::vector<float>& encoded, int32_t T_enc,
                          std::span<const int32_t> prompt, EncDecDecodeOutcome& out);

// The status of a finished decode: 19 on repetition, 18 when truncated, else 0.
int enc_dec_decode_status(const EncDecDecodeOutcome& out);

}  // namespace zelcor
