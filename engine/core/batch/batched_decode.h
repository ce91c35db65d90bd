#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include <ggml-backend.h>
#include <ggml.h>

struct zelcor_session;

// Greedy decoding of a batch of utterances that share one prompt and one step graph, which
// decodes one token per utterance per step over a shared self-attention cache.
namespace zelcor {

// The architecture's step graph for the current key/value window. Input tensors are filled by
// the loop before each step: `tokens`, `positions` and `cache_index` (I32, one per utterance) and
// `mask` (F16, `window` values per utterance: 0 open, -inf closed); `next_tokens` (I32, one per
// utterance) holds the greedy result.
struct BatchedDecodeStep {
  ggml_cgraph* graph = nullptr;
  ggml_tensor* tokens = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* cache_index = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* next_tokens = nullptr;
};

struct BatchedDecodeRequest {
  std::span<const int32_t> prompt;  // shared by every utterance, at least one token
  int batch = 0;
  int32_t eos = 0;
  std::span<const uint8_t> active;  // per utterance; an inactive one is done from the start
  int cache_size = 0;               // positions of the self-attention cache
  int max_new = 0;                  // tokens an utterance may receive
  // Runs first (encoder outputs, cross-attention caches); a non-zero status is returned.
  std::function<int()> prepare;
  // Builds the step graph for a window of `window` positions; 7 when memory runs out.
  std::function<int(int window, BatchedDecodeStep& step)> rebuild;
};

enum BatchedDecodeOutcome {
  kDecodeInactive = -1,
  kDecodeEndOfSequence = 0,
  kDecodeCapped = 1,
  kDecodeRepetition = 2,
};

struct BatchedDecodeResult {
  std::vector<std::vector<int32_t>> tokens;  // per utterance, without the end-of-sequence token
  std::vector<int32_t> outcomes;             // per utterance, a BatchedDecodeOutcome
  int steps = 0;                             // step graphs computed
};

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

}  // namespace zelcor
