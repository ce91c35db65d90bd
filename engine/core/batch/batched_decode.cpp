#include "core/batch/batched_decode.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "core/api/log.h"
#include "core/batch/repetition_guard.h"
#include "core/model/session.h"

namespace zelcor {
namespace {

constexpr const char* kLabel = "batched decode";
constexpr int kFirstWindow = 64;

struct Sequence {
  int32_t token = 0;     // fed at the next step
  int32_t position = 0;  // where it is fed
  bool active = false;
  bool done = false;
  bool repeating = false;
  bool ended_on_eos = false;
  bool heads_output = false;  // the first token opens the output list
};

// What distinguishes the two forms of the loop.
struct LoopRules {
  int32_t eos = 0;
  int max_tokens = 0;
  int cache_size = 0;
  bool keep_eos = false;            // an end-of-sequence token ends its list or is left out
  int32_t first_token_from = 0;     // above 0: the first greedy token comes from the logits
  std::span<const int32_t> forced;  // fed after the first tokens instead of the greedy ones
  // Builds the graph for a growing window; empty: `fixed` covers the whole cache.
  const std::function<int(int window, BatchedStepGraph& step)>* rebuild = nullptr;
  BatchedStepGraph fixed;
};

class GreedyLoop {
 public:
  GreedyLoop(zelcor_session* session, ggml_backend_sched_t sched, const LoopRules& rules,
             std::vector<Sequence>& sequences, std::vector<std::vector<int32_t>>& outputs)
      : session_(session), sched_(sched), rules_(rules), seq_(sequences), out_(outputs) {}

  int64_t steps() const { return steps_; }

  int run() {
    const size_t n = seq_.size();
    out_.assign(n, {});
    for (size_t i = 0; i < n; ++i) {
      Sequence& s = seq_[i];
      s.done = !s.active;
      if (s.active && s.heads_output) {
        out_[i].push_back(s.token);
        if (static_cast<int64_t>(out_[i].size()) >= rules_.max_tokens) s.done = true;
      }
      if (s.active && s.token == rules_.eos) s.done = s.ended_on_eos = true;
    }
    if (rules_.rebuild != nullptr) {
      window_ = initial_decode_window(rules_.cache_size);
      if (const int status = build()) return status;
    } else {
      window_ = rules_.cache_size;
      step_ = rules_.fixed;
      if (const int status = check_graph()) return status;
      needs_alloc_ = step_.tokens->buffer == nullptr;
      open_fed_positions();
    }

    std::vector<int32_t> tokens(n), positions(n), next(n);
    size_t forced = 0;
    while (running()) {
      if (aborted()) return ZELCOR_ERR_ABORTED;
      if (const int status = cover(furthest_position())) return status;
      const ggml_fp16_t open = ggml_fp32_to_fp16(0.0f);
      for (size_t s = 0; s < n; ++s) {
        const Sequence& q = seq_[s];
        tokens[s] = q.done ? rules_.eos : q.token;
        positions[s] = std::clamp(q.position, 0, window_ - 1);
        mask_[s * static_cast<size_t>(window_) + static_cast<size_t>(positions[s])] = open;
      }
      if (const int status = compute(tokens, positions, next)) return status;
      const bool forcing = forced < rules_.forced.size();
      if (!forcing && !chose_first_) {
        chose_first_ = true;
        if (rules_.first_token_from > 0) choose_first(next);
      }
      for (size_t s = 0; s < n; ++s) {
        Sequence& q = seq_[s];
        if (q.done) continue;
        ++q.position;
        if (forcing) {
          q.token = rules_.forced[forced];
        } else {
          accept(q, out_[s], next[s]);
        }
      }
      if (forcing) ++forced;
    }
    return ZELCOR_OK;
  }

 private:
  bool running() const {
    return std::any_of(seq_.begin(), seq_.end(), [](const Sequence& s) { return !s.done; });
  }

  int32_t furthest_position() const {
    int32_t furthest = 0;
    for (const Sequence& s : seq_)
      if (!s.done) furthest = std::max(furthest, s.position);
    return furthest;
  }

  bool aborted() {
    if (session_ == nullptr || session_->abort_callback == nullptr ||
        session_->abort_callback(session_->abort_user_data) == 0)
      return false;
    session_->aborted = true;
    return true;
  }

  void accept(Sequence& s, std::vector<int32_t>& tokens, int32_t token) {
    if (token == rules_.eos) {
      s.done = s.ended_on_eos = true;
      if (rules_.keep_eos) tokens.push_back(token);
      return;
    }
    tokens.push_back(token);
    s.token = token;
    if (repetition_guard_stop(tokens, kLabel, ZELCOR_LOG_WARN)) {
      s.done = s.repeating = true;
    } else if (static_cast<int64_t>(tokens.size()) >= rules_.max_tokens || s.position >= rules_.cache_size) {
      s.done = true;
    }
  }

  // The first token of every running sequence from its row of the step's logits.
  void choose_first(std::vector<int32_t>& next) const {
    const int64_t vocab = step_.logits->ne[0];
    std::vector<float> row(static_cast<size_t>(vocab));
    for (size_t s = 0; s < seq_.size(); ++s) {
      if (seq_[s].done) continue;
      ggml_backend_tensor_get(step_.logits, row.data(), s * step_.logits->nb[1], row.size() * sizeof(float));
      next[s] = best_token_from(row, rules_.first_token_from);
    }
  }

  // Grows the window (and rebuilds the graph) until it covers `position`.
  int cover(int32_t position) {
    if (position < window_ || rules_.rebuild == nullptr) return ZELCOR_OK;
    window_ = grown_decode_window(window_, position, rules_.cache_size);
    return build();
  }

  int build() {
    step_ = {};
    const int status = (*rules_.rebuild)(window_, step_);
    if (status == ZELCOR_ERR_OUT_OF_MEMORY) return out_of_memory();
    if (status != ZELCOR_OK) return status;
    if (const int incomplete = check_graph()) return incomplete;
    // Each sequence keeps the positions it has already been fed.
    open_fed_positions();
    needs_alloc_ = true;
    return ZELCOR_OK;
  }

  // A fresh mask with every sequence's positions before its current one open: the prompt a
  // sequence starts after, and what it has been fed.
  void open_fed_positions() {
    const size_t n = seq_.size();
    mask_ = decode_mask(window_, 0, static_cast<int>(n));
    const ggml_fp16_t open = ggml_fp32_to_fp16(0.0f);
    for (size_t s = 0; s < n; ++s) {
      for (int p = 0; p < std::min(seq_[s].position, window_); ++p)
        mask_[s * static_cast<size_t>(window_) + p] = open;
    }
  }

  int check_graph() const {
    if (step_.graph == nullptr || step_.tokens == nullptr || step_.positions == nullptr ||
        step_.cache_index == nullptr || step_.mask == nullptr || step_.next_tokens == nullptr ||
        ggml_nelements(step_.mask) != static_cast<int64_t>(window_) * static_cast<int64_t>(seq_.size()) ||
        (rules_.first_token_from > 0 && !gives_logits())) {
      log_printf(ZELCOR_LOG_ERROR, "%s: step graph for window %d is incomplete", kLabel, window_);
      return ZELCOR_ERR_BACKEND;
    }
    return ZELCOR_OK;
  }

  bool gives_logits() const {
    const ggml_tensor* l = step_.logits;
    return l != nullptr && l->type == GGML_TYPE_F32 && l->ne[0] > 0 &&
           l->ne[1] == static_cast<int64_t>(seq_.size()) && l->nb[0] == sizeof(float);
  }

  int out_of_memory() const {
    log_printf(
        ZELCOR_LOG_ERROR,
        "%s: step graph allocation failed — out of memory. Lower zelcor_session_params.n_ctx or the batch "
        "size.",
        kLabel);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }

  int compute(const std::vector<int32_t>& tokens, const std::vector<int32_t>& positions,
              std::vector<int32_t>& next) {
    if (needs_alloc_) {
      ggml_backend_sched_reset(sched_);
      if (!ggml_backend_sched_alloc_graph(sched_, step_.graph)) return out_of_memory();
      needs_alloc_ = false;
    }
    const size_t ids_bytes = tokens.size() * sizeof(int32_t);
    ggml_backend_tensor_set(step_.tokens, tokens.data(), 0, ids_bytes);
    ggml_backend_tensor_set(step_.positions, positions.data(), 0, ids_bytes);
    if (step_.cache_index->type == GGML_TYPE_I64) {
      const std::vector<int64_t> rows(positions.begin(), positions.end());
      ggml_backend_tensor_set(step_.cache_index, rows.data(), 0, rows.size() * sizeof(int64_t));
    } else {
      ggml_backend_tensor_set(step_.cache_index, positions.data(), 0, ids_bytes);
    }
    ggml_backend_tensor_set(step_.mask, mask_.data(), 0, mask_.size() * sizeof(ggml_fp16_t));
    const ggml_status status = ggml_backend_sched_graph_compute(sched_, step_.graph);
    ++steps_;
    if (status != GGML_STATUS_SUCCESS) {
      log_printf(ZELCOR_LOG_ERROR, "%s: step compute failed (%d)", kLabel, static_cast<int>(status));
      return ZELCOR_ERR_BACKEND;
    }
    ggml_backend_tensor_get(step_.next_tokens, next.data(), 0, next.size() * sizeof(int32_t));
    return ZELCOR_OK;
  }

  zelcor_session* session_;
  ggml_backend_sched_t sched_;
  const LoopRules& rules_;
  std::vector<Sequence>& seq_;
  std::vector<std::vector<int32_t>>& out_;
  BatchedStepGraph step_;
  int window_ = 0;
  bool needs_alloc_ = false;
  bool chose_first_ = false;
  std::vector<ggml_fp16_t> mask_;
  int64_t steps_ = 0;
};

// The outcome of a finished sequence; an unfinished list is trimmed of a trailing partial repeat.
int32_t outcome_of(const Sequence& s, std::vector<int32_t>& tokens) {
  if (!s.active) return kDecodeInactive;
  if (s.repeating) return kDecodeRepetition;
  if (s.ended_on_eos) return kDecodeEndOfSequence;
  repetition_guard_trim(tokens, kLabel, ZELCOR_LOG_WARN);
  return kDecodeCapped;
}

}  // namespace

int32_t best_token_from(std::span<const float> scores, int32_t from) {
  if (scores.empty()) return 0;
  const size_t start = std::min(static_cast<size_t>(std::max(from, 0)), scores.size() - 1);
  size_t best = start;
  for (size_t i = start + 1; i < scores.size(); ++i)
    if (scores[i] > scores[best]) best = i;
  return static_cast<int32_t>(best);
}

int stopped_decode_status(zelcor_session& session, int reason) {
  if (reason == kDecodeEndOfSequence) return ZELCOR_OK;
  session.capped = true;
  return reason == kDecodeRepetition ? ZELCOR_ERR_REPETITION : ZELCOR_ERR_OUTPUT_TRUNCATED;
}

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

int run_batched_decode(zelcor_session& session, ggml_backend_sched_t sched,
                       const BatchedDecodeRequest& request, BatchedDecodeResult& result) {
  const int n = request.batch;
  if (n < 1 || request.prompt.empty() || static_cast<int>(request.active.size()) < n || !request.rebuild ||
      static_cast<int64_t>(request.prompt.size()) > request.cache_size) {
    log_printf(ZELCOR_LOG_ERROR, "%s: invalid request (batch %d, prompt %zu, cache %d)", kLabel, n,
               request.prompt.size(), request.cache_size);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (request.prepare) {
    if (const int status = request.prepare()) return status;
  }
  LoopRules rules;
  rules.eos = request.eos;
  rules.max_tokens = request.max_new;
  rules.cache_size = request.cache_size;
  rules.forced = request.prompt.subspan(1);
  rules.first_token_from = request.first_token_from;
  rules.rebuild = &request.rebuild;
  std::vector<Sequence> sequences(static_cast<size_t>(n));
  for (size_t u = 0; u < sequences.size(); ++u) {
    sequences[u].token = request.prompt.front();
    sequences[u].active = request.active[u] != 0;
  }
  GreedyLoop loop(&session, sched, rules, sequences, result.tokens);
  const int status = loop.run();
  result.steps = static_cast<int>(loop.steps());
  if (status != ZELCOR_OK) return status;
  result.outcomes.resize(sequences.size());
  for (size_t u = 0; u < sequences.size(); ++u)
    result.outcomes[u] = outcome_of(sequences[u], result.tokens[u]);
  return ZELCOR_OK;
}

zelcor_status run_batched_decode_lm(zelcor_session* session, ggml_backend_sched_t sched,
                                    const BatchedStepGraph& step, int32_t n_seq, int32_t max_n_kv,
                                    int32_t eos, int32_t max_tokens, const std::vector<SequenceStart>& start,
                                    std::vector<std::vector<int32_t>>& outputs, BatchedDecodeTimings* timings,
                                    std::vector<uint8_t>* reasons) {
  const auto began = std::chrono::steady_clock::now();
  LoopRules rules;
  rules.eos = eos;
  rules.max_tokens = max_tokens;
  rules.cache_size = max_n_kv;
  rules.keep_eos = true;
  rules.fixed = step;
  std::vector<Sequence> sequences(static_cast<size_t>(n_seq));
  for (size_t s = 0; s < sequences.size(); ++s) {
    sequences[s].token = start[s].token;
    sequences[s].position = start[s].position;
    sequences[s].active = start[s].active;
    sequences[s].heads_output = start[s].heads_output;
  }
  GreedyLoop loop(session, sched, rules, sequences, outputs);
  const int status = loop.run();
  if (status != ZELCOR_OK) return status;
  if (timings != nullptr) {
    timings->n_steps = loop.steps();
    timings->elapsed_us =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began)
            .count();
  }
  std::vector<uint8_t> finished(sequences.size());
  for (size_t s = 0; s < sequences.size(); ++s) {
    const int32_t outcome = outcome_of(sequences[s], outputs[s]);
    finished[s] = static_cast<uint8_t>(outcome == kDecodeInactive ? kDecodeEndOfSequence : outcome);
  }
  if (reasons != nullptr) *reasons = std::move(finished);
  return ZELCOR_OK;
}

}  // namespace zelcor
