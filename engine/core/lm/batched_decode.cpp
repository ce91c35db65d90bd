#include "core/lm/batched_decode.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/batch/repetition_guard.h"
#include "core/model/session.h"

namespace zelcor {
namespace {

constexpr const char* kGuardLabel = "batched decode";
constexpr int kGuardLevel = 2;

}  // namespace

zelcor_status run_batched_decode_lm(zelcor_session* session, ggml_backend_sched* sched,
                                    const BatchedStepGraph& step, int32_t n_seq, int32_t max_n_kv,
                                    int32_t eos, int32_t max_tokens, const std::vector<SequenceStart>& start,
                                    std::vector<std::vector<int32_t>>& outputs, BatchedDecodeTimings* timings,
                                    std::vector<uint8_t>* reasons) {
  const auto began = std::chrono::steady_clock::now();
  const size_t s_count = static_cast<size_t>(n_seq);
  std::vector<int32_t> tokens(s_count), positions(s_count), next(s_count);
  std::vector<int64_t> rows(s_count);
  std::vector<bool> active(s_count), finished(s_count), repetition(s_count, false);
  outputs.resize(s_count);
  const ggml_fp16_t open = ggml_fp32_to_fp16(0.0f);
  std::vector<ggml_fp16_t> mask(s_count * static_cast<size_t>(max_n_kv), ggml_fp32_to_fp16(-INFINITY));
  for (size_t s = 0; s < s_count; ++s) {
    tokens[s] = start[s].token;
    positions[s] = start[s].position;
    active[s] = start[s].active;
    finished[s] = !active[s] || tokens[s] == eos;
    if (active[s] && positions[s] >= 0) {
      const int32_t last = std::min(positions[s], max_n_kv - 1);
      std::fill_n(mask.begin() + static_cast<ptrdiff_t>(s * max_n_kv), last + 1, open);
    }
  }
  if (step.tokens->buffer == nullptr && !ggml_backend_sched_alloc_graph(sched, step.graph))
    return ZELCOR_ERR_BACKEND;

  int64_t n_steps = 0;
  bool all_finished = false;
  while (!all_finished) {
    if (session != nullptr && session->abort_callback != nullptr &&
        session->abort_callback(session->abort_user_data)) {
      session->aborted = true;
      return ZELCOR_ERR_ABORTED;
    }
    for (size_t s = 0; s < s_count; ++s) rows[s] = positions[s];
    ggml_backend_tensor_set(step.tokens, tokens.data(), 0, s_count * sizeof(int32_t));
    ggml_backend_tensor_set(step.positions, positions.data(), 0, s_count * sizeof(int32_t));
    ggml_backend_tensor_set(step.cache_rows, rows.data(), 0, s_count * sizeof(int64_t));
    ggml_backend_tensor_set(step.mask, mask.data(), 0, mask.size() * sizeof(ggml_fp16_t));
    if (ggml_backend_sched_graph_compute(sched, step.graph) != GGML_STATUS_SUCCESS) return ZELCOR_ERR_BACKEND;
    ggml_backend_tensor_get(step.next_tokens, next.data(), 0, s_count * sizeof(int32_t));
    ++n_steps;

    all_finished = true;
    for (size_t s = 0; s < s_count; ++s) {
      if (finished[s]) continue;
      tokens[s] = next[s];
      outputs[s].push_back(next[s]);
      positions[s] += 1;
      if (positions[s] >= 0 && positions[s] < max_n_kv) mask[s * max_n_kv + positions[s]] = open;
      if (next[s] == eos) {
        finished[s] = true;
      } else if (repetition_guard_stop(outputs[s], kGuardLabel, kGuardLevel)) {
        finished[s] = true;
        repetition[s] = true;
      } else if (static_cast<int64_t>(outputs[s].size()) >= max_tokens || positions[s] >= max_n_kv) {
        finished[s] = true;
      }
      all_finished = all_finished && finished[s];
    }
  }

  if (timings != nullptr) {
    timings->n_steps = n_steps;
    timings->elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began)
            .count();
  }
  if (reasons != nullptr) {
    reasons->assign(s_count, kFinishEos);
    for (size_t s = 0; s < s_count; ++s) {
      if (!active[s] || (!outputs[s].empty() && outputs[s].back() == eos) ||
          (outputs[s].empty() && start[s].token == eos)) {
        (*reasons)[s] = kFinishEos;
      } else if (repetition[s]) {
        (*reasons)[s] = kFinishRepetition;
      } else {
        (*reasons)[s] = kFinishLimit;
        repetition_guard_trim(outputs[s], kGuardLabel, kGuardLevel);
      }
    }
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
