#include "core/batch/batched_decode.h"

#include <algorithm>
#include <cmath>

#include "core/api/log.h"
#include "core/batch/repetition_guard.h"
#include "core/model/session.h"
#include "zelcor.h"

namespace zelcor {
namespace {

constexpr const char* kLabel = "batched decode";
constexpr int kFirstWindow = 64;

struct Utterance {
  bool done = false;
  bool repeating = false;
  bool ended_on_eos = false;
};

class DecodeLoop {
 public:
  DecodeLoop(zelcor_session& session, ggml_backend_sched_t sched, const BatchedDecodeRequest& request,
             BatchedDecodeResult& result)
      : session_(session), sched_(sched), req_(request), result_(result) {}

  int run() {
    const int n = req_.batch;
    if (n < 1 || req_.prompt.empty() || static_cast<int>(req_.active.size()) < n || !req_.rebuild ||
        static_cast<int64_t>(req_.prompt.size()) > req_.cache_size) {
      log_printf(ZELCOR_LOG_ERROR, "%s: invalid request (batch %d, prompt %zu, cache %d)", kLabel, n,
                 req_.prompt.size(), req_.cache_size);
      return ZELCOR_ERR_INVALID_ARGUMENT;
    }
    if (req_.prepare) {
      if (int status = req_.prepare()) return status;
    }
    result_.tokens.assign(static_cast<size_t>(n), {});
    result_.outcomes.assign(static_cast<size_t>(n), kDecodeInactive);
    result_.steps = 0;
    utt_.assign(static_cast<size_t>(n), {});
    for (int u = 0; u < n; ++u) utt_[static_cast<size_t>(u)].done = req_.active[static_cast<size_t>(u)] == 0;
    window_ = initial_decode_window(req_.cache_size);
    if (int status = rebuild(0)) return status;

    std::vector<int32_t> inputs(static_cast<size_t>(n));
    std::vector<int32_t> next;
    int position = 0;
    for (int32_t token : req_.prompt) {
      if (aborted()) return ZELCOR_ERR_ABORTED;
      inputs.assign(static_cast<size_t>(n), token);
      if (int status = step(position++, inputs, next)) return status;
    }
    for (int u = 0; u < n; ++u) accept(u, next[static_cast<size_t>(u)], false);

    for (int generated = 1; generated < req_.max_new && position < req_.cache_size && !all_done(); ++generated) {
      if (aborted()) return ZELCOR_ERR_ABORTED;
      for (int u = 0; u < n; ++u) {
        const Utterance& s = utt_[static_cast<size_t>(u)];
        inputs[static_cast<size_t>(u)] = s.done ? req_.eos : result_.tokens[static_cast<size_t>(u)].back();
      }
      if (int status = step(position++, inputs, next)) return status;
      for (int u = 0; u < n; ++u) accept(u, next[static_cast<size_t>(u)], true);
    }

    for (int u = 0; u < n; ++u) {
      const Utterance& s = utt_[static_cast<size_t>(u)];
      if (req_.active[static_cast<size_t>(u)] == 0) continue;
      if (s.repeating) {
        result_.outcomes[static_cast<size_t>(u)] = kDecodeRepetition;
      } else if (s.ended_on_eos) {
        result_.outcomes[static_cast<size_t>(u)] = kDecodeEndOfSequence;
      } else {
        result_.outcomes[static_cast<size_t>(u)] = kDecodeCapped;
        repetition_guard_trim(result_.tokens[static_cast<size_t>(u)], kLabel, ZELCOR_LOG_WARN);
      }
    }
    return ZELCOR_OK;
  }

 private:
  bool aborted() {
    if (session_.abort_callback == nullptr || session_.abort_callback(session_.abort_user_data) == 0) return false;
    session_.aborted = true;
    return true;
  }

  bool all_done() const {
    for (const Utterance& s : utt_) {
      if (!s.done) return false;
    }
    return true;
  }

  void accept(int u, int32_t token, bool guard) {
    Utterance& s = utt_[static_cast<size_t>(u)];
    if (s.done) return;
    if (token == req_.eos) {
      s.done = s.ended_on_eos = true;
      return;
    }
    std::vector<int32_t>& tokens = result_.tokens[static_cast<size_t>(u)];
    tokens.push_back(token);
    if (guard && repetition_guard_stop(tokens, kLabel, ZELCOR_LOG_WARN)) s.done = s.repeating = true;
  }

  // Builds the step graph for the current window and opens the positions below `open`.
  int rebuild(int open) {
    step_ = {};
    const int status = req_.rebuild(window_, step_);
    if (status == ZELCOR_ERR_OUT_OF_MEMORY) return out_of_memory();
    if (status != ZELCOR_OK) return status;
    if (step_.graph == nullptr || step_.tokens == nullptr || step_.positions == nullptr ||
        step_.cache_index == nullptr || step_.mask == nullptr || step_.next_tokens == nullptr ||
        ggml_nelements(step_.mask) != static_cast<int64_t>(window_) * req_.batch) {
      log_printf(ZELCOR_LOG_ERROR, "%s: step graph for window %d is incomplete", kLabel, window_);
      return ZELCOR_ERR_BACKEND;
    }
    mask_ = decode_mask(window_, open, req_.batch);
    return ZELCOR_OK;
  }

  int out_of_memory() {
    log_printf(ZELCOR_LOG_ERROR,
               "%s: step graph allocation failed — out of memory. Lower zelcor_session_params.n_ctx or the batch "
               "size.",
               kLabel);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }

  int step(int position, const std::vector<int32_t>& inputs, std::vector<int32_t>& next) {
    if (position >= window_) {
      window_ = grown_decode_window(window_, position, req_.cache_size);
      if (int status = rebuild(position)) return status;
    }
    const ggml_fp16_t open = ggml_fp32_to_fp16(0.0f);
    for (int u = 0; u < req_.batch; ++u) mask_[static_cast<size_t>(u) * window_ + position] = open;

    ggml_backend_sched_reset(sched_);
    if (!ggml_backend_sched_alloc_graph(sched_, step_.graph)) return out_of_memory();
    const std::vector<int32_t> positions(static_cast<size_t>(req_.batch), position);
    const size_t ids_bytes = inputs.size() * sizeof(int32_t);
    ggml_backend_tensor_set(step_.tokens, inputs.data(), 0, ids_bytes);
    ggml_backend_tensor_set(step_.positions, positions.data(), 0, ids_bytes);
    ggml_backend_tensor_set(step_.cache_index, positions.data(), 0, ids_bytes);
    ggml_backend_tensor_set(step_.mask, mask_.data(), 0, mask_.size() * sizeof(ggml_fp16_t));
    const ggml_status status = ggml_backend_sched_graph_compute(sched_, step_.graph);
    ++result_.steps;
    if (status != GGML_STATUS_SUCCESS) {
      log_printf(ZELCOR_LOG_ERROR, "%s: step compute failed (%d)", kLabel, static_cast<int>(status));
      return ZELCOR_ERR_BACKEND;
    }
    next.resize(static_cast<size_t>(req_.batch));
    ggml_backend_tensor_get(step_.next_tokens, next.data(), 0, next.size() * sizeof(int32_t));
    return ZELCOR_OK;
  }

  zelcor_session& session_;
  ggml_backend_sched_t sched_;
  const BatchedDecodeRequest& req_;
  BatchedDecodeResult& result_;
  std::vector<Utterance> utt_;
  int window_ = 0;
  BatchedDecodeStep step_;
  std::vector<ggml_fp16_t> mask_;
};

}  // namespace

int initial_decode_window(int cache_size) {
  if (cache_size >= kFirstWindow) return kFirstWindow;
  int window = 1;
  while (window * 2 <= cache_size) window *= 2;
  return window;
}

int grown_decode_window(int window, int position, int cache_size) {
  while (window <= position && window < cache_size) window = std::min(window * 2, cache_size);
  return window;
}

std::vector<ggml_fp16_t> decode_mask(int window, int open, int batch) {
  const ggml_fp16_t zero = ggml_fp32_to_fp16(0.0f);
  const ggml_fp16_t closed = ggml_fp32_to_fp16(-INFINITY);
  std::vector<ggml_fp16_t> mask(static_cast<size_t>(window) * static_cast<size_t>(batch), closed);
  for (int u = 0; u < batch; ++u) {
    for (int p = 0; p < open && p < window; ++p) mask[static_cast<size_t>(u) * window + p] = zero;
  }
  return mask;
}

int run_batched_decode(zelcor_session& session, ggml_backend_sched_t sched, const BatchedDecodeRequest& request,
                       BatchedDecodeResult& result) {
  return DecodeLoop(session, sched, request, result).run();
}

}  // namespace zelcor
