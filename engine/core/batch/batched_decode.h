#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

#include "zelcor.h"

struct zelcor_session;

// Greedy decoding of a batch of sequences with one step graph, which decodes one token per
// sequence per step over a self-attention cache with one slot per sequence. One loop serves the
// encoder-decoder architectures (a shared prompt, a key/value window that grows) and the causal
// language models (a prebuilt graph over the whole cache, per-sequence start positions).
namespace zelcor {

// The step graph. Input tensors are filled by the loop before each step: `tokens` and
// `positions` (I32, one per sequence), `cache_index` (the cache row written, equal to the
// position: I32 or I64, one per sequence) and `mask` (F16, `window` values per sequence: 0 open,
// -inf closed); `next_tokens` (I32, one per sequence) holds the greedy result and `logits` (F32
// [vocab, sequences], an output; may be absent) the scores it was taken from.
struct BatchedStepGraph {
  ggml_cgraph* graph = nullptr;
  ggml_tensor* tokens = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* cache_index = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* next_tokens = nullptr;
  ggml_tensor* logits = nullptr;
};

enum BatchedDecodeOutcome {
  kDecodeInactive = -1,
  kDecodeEndOfSequence = 0,
  kDecodeCapped = 1,  // the token budget or the cache ran out
  kDecodeRepetition = 2,
};

// The status of a batched utterance whose decode stopped for `reason` (a BatchedDecodeOutcome): 0
// at its end of sequence; otherwise `session` is marked capped and the status is 19 for a
// repetition, 18 for a cap.
int stopped_decode_status(zelcor_session& session, int reason);

// Encoder-decoder form: every utterance starts from the same prompt at position 0.
struct BatchedDecodeRequest {
  std::span<const int32_t> prompt;  // shared by every utterance, at least one token
  int batch = 0;
  int32_t eos = 0;
  std::span<const uint8_t> active;  // per utterance; an inactive one is done from the start
  int cache_size = 0;               // positions of the self-attention cache
  int max_new = 0;                  // tokens an utterance may receive
  // Above 0: the first token after the prompt is read from the step's logits (which the graph
  // must then give), the best one from this index on; 0: the graph's greedy result.
  int32_t first_token_from = 0;
  // Runs first (encoder outputs, cross-attention caches); a non-zero status is returned.
  std::function<int()> prepare;
  // Builds the step graph for a window of `window` positions; 7 when memory runs out.
  std::function<int(int window, BatchedStepGraph& step)> rebuild;
};

struct BatchedDecodeResult {
  std::vector<std::vector<int32_t>> tokens;  // per utterance, without the end-of-sequence token
  std::vector<int32_t> outcomes;             // per utterance, a BatchedDecodeOutcome
  int steps = 0;                             // step graphs computed
};

// The lowest index of the largest score from `from` on (from the last index when `from` is past
// it); 0 for no scores. A NaN never replaces the best.
int32_t best_token_from(std::span<const float> scores, int32_t from);

// The first key/value window: 64 positions, or the largest power of two not above a smaller cache.
int initial_decode_window(int cache_size);

// The window after growing `window` to cover `position`: doubled until it does or reaches the cache size.
int grown_decode_window(int window, int position, int cache_size);

// The mask for `batch` utterances over `window` positions with the positions below `open` open.
std::vector<ggml_fp16_t> decode_mask(int window, int open, int batch);

// Runs the decode on `sched`: 0; 1 for an invalid request; 7 out of memory; 8 a failed step;
// 13 aborted by the session's callback; or the preparation's status.
int run_batched_decode(zelcor_session& session, ggml_backend_sched_t sched, const BatchedDecodeRequest& request,
                       BatchedDecodeResult& result);

// Language-model form: where each sequence starts, its current token, its position and whether
// it takes part.
struct SequenceStart {
  int32_t token = 0;
  int32_t position = 0;
  bool active = false;
  // The token was generated already (by a prefill): it heads the sequence's output list and
  // counts against the budget and the repetition guard.
  bool heads_output = false;
};

struct BatchedDecodeTimings {
  int64_t n_steps = 0;
  int64_t elapsed_us = 0;
};

// Drives the sequences to completion with `step`, built over max_n_kv positions (allocated on
// `sched` here when it has no buffers yet). Each step appends every running sequence's next
// token; a sequence stops at `eos` (kept as the last element), on a repetition stop, at
// `max_tokens` tokens (a heading start token included) or when its position reaches max_n_kv. `session` (may be null) provides
// the abort callback, polled before each step. A sequence attends to every position from 0 to
// the one it is fed at, so one that starts after a prefilled prompt sees the prompt. `reasons`,
// when given, gets one BatchedDecodeOutcome per sequence (an inactive sequence counts as ended). Returns 0, 7 when the
// graph cannot be allocated, 8 when a step fails, 13 when aborted.
zelcor_status run_batched_decode_lm(zelcor_session* session, ggml_backend_sched_t sched,
                                    const BatchedStepGraph& step, int32_t n_seq, int32_t max_n_kv,
                                    int32_t eos, int32_t max_tokens, const std::vector<SequenceStart>& start,
                                    std::vector<std::vector<int32_t>>& outputs, BatchedDecodeTimings* timings,
                                    std::vector<uint8_t>* reasons);

}  // namespace zelcor
