#pragma once

#include <cstdint>
#include <vector>

#include "zelcor.h"

struct ggml_backend_sched;
struct ggml_cgraph;
struct ggml_tensor;
struct zelcor_session;

namespace zelcor {

// A prebuilt step graph of S sequences (block_step_batched blocks) and its tensors: inputs
// tokens (int32, S), positions (int32, S), cache rows (int64, S) and mask (F16, S x max_n_kv);
// output the next token of each sequence (int32, S).
struct BatchedStepGraph {
  ggml_cgraph* graph = nullptr;
  ggml_tensor* tokens = nullptr;
  ggml_tensor* positions = nullptr;
  ggml_tensor* cache_rows = nullptr;
  ggml_tensor* mask = nullptr;
  ggml_tensor* next_tokens = nullptr;
};

// Where a sequence starts: its current token, its position and whether it takes part.
struct SequenceStart {
  int32_t token = 0;
  int32_t position = 0;
  bool active = false;
};

struct BatchedDecodeTimings {
  int64_t n_steps = 0;
  int64_t elapsed_us = 0;
};

// Finish reasons, one per sequence.
enum BatchedFinish : uint8_t { kFinishEos = 0, kFinishLimit = 1, kFinishRepetition = 2 };

// Drives the sequences to completion with one graph: each step uploads the inputs, computes the
// graph on `sched` (allocating it there when it has no buffers yet) and appends each running
// sequence's next token to its list. A sequence stops at `eos` (kept as the last element), on a
// repetition stop, at `max_tokens` tokens or when its position reaches max_n_kv. `session` (may be
// null) provides the abort callback, polled before each step. Returns 0, 13 when aborted or 8
// when the graph fails.
zelcor_status run_batched_decode_lm(zelcor_session* session, ggml_backend_sched* sched,
                                    const BatchedStepGraph& step, int32_t n_seq, int32_t max_n_kv,
                                    int32_t eos, int32_t max_tokens, const std::vector<SequenceStart>& start,
                                    std::vector<std::vector<int32_t>>& outputs, BatchedDecodeTimings* timings,
                                    std::vector<uint8_t>* reasons);

}  // namespace zelcor
