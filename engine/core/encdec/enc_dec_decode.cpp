#include "core/encdec/enc_dec_decode.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batched_decode.h"
#include "core/batch/repetition_guard.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_graphs.h"
#include "core/encdec/enc_dec_limits.h"
#include "core/encdec/enc_dec_session.h"
#include "core/model/model.h"
#include "core/model/session.h"

namespace zelcor {
namespace {

constexpr size_t kSmallContext = 4u << 20;
constexpr size_t kStepContext = 8u << 20;

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class SingleDecode {
 public:
  SingleDecode(const EncDecDecodeSetup& s, EncDecDecodeOutcome& out)
      : s_(s), session_(*s.session), dec_(*s.decoder), cache_(*s.cache), out_(out), caller_(s.caller) {}

  int run(const std::vector<float>& encoded, int32_t T_enc, std::span<const int32_t> prompt) {
    t_enc_ = T_enc;
    n_prompt_ = static_cast<int32_t>(prompt.size());
    n_ctx_ = enc_dec_n_ctx(session_.n_ctx, s_.model_positions);
    if (n_prompt_ < 1 || n_prompt_ > n_ctx_) {
      log_printf(ZELCOR_LOG_ERROR, "%s: a %d-token decoder prompt does not fit the %d-token decoder context",
                 caller_, n_prompt_, n_ctx_);
      return ZELCOR_ERR_INVALID_ARGUMENT;
    }
    if (int status = prepare_cache()) return status;
    out_.decode_start_us = now_us();
    if (int status = fill_cross(encoded)) return status;
    int32_t first = 0;
    if (int status = prompt_pass(prompt, first)) return status;
    session_.clear_result();
    out_.decoding = true;

    max_new_ =
        s_.max_new > 0 ? s_.max_new : enc_dec_max_new(enc_dec_budget(s_.frame_ms, t_enc_), n_ctx_, n_prompt_);
    bool ended_on_eos = first == s_.eos;
    if (!ended_on_eos) out_.tokens.push_back(first);
    int status = ZELCOR_OK;
    if (max_new_ >= 2 && !ended_on_eos) {
      status = s_.fixed_step_path ? fixed_steps(ended_on_eos) : rebuilt_steps(ended_on_eos);
      if (status != ZELCOR_OK) return status;
    }
    if (!ended_on_eos && !out_.repetition) warn_truncated();
    if (out_.truncated && !out_.repetition) repetition_guard_trim(out_.tokens, caller_, s_.warn_level);
    return ZELCOR_OK;
  }

 private:
  // Reuses the session's cache when it has the layout this run needs and room for its frames.
  int prepare_cache() {
    const bool fits = cache_.allocated() && cache_.batch == 1 && cache_.n_ctx == n_ctx_ &&
                      t_enc_ <= cache_.cross_capacity && cache_.type() == s_.kv_type && cache_.d == dec_.width() &&
                      cache_.n_layers == dec_.layers();
    if (fits) {
      cache_.T_enc = t_enc_;
      cache_.n_past = 0;
      cache_.cross_ready = false;
      return ZELCOR_OK;
    }
    kv_cache_free(cache_);
    if (!kv_cache_init_reserving(cache_, s_.model->backend, n_ctx_, t_enc_, s_.cross_reserve, dec_.width(),
                                 dec_.layers(), s_.kv_type, dec_.arch())) {
      log_printf(ZELCOR_LOG_ERROR,
                 "%s: KV cache allocation failed — out of memory. Lower zelcor_session_params.n_ctx or shorten the "
                 "audio.",
                 caller_);
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
    return ZELCOR_OK;
  }

  int fail(int status, const char* what) const {
    log_printf(ZELCOR_LOG_ERROR, "%s: %s", caller_, what);
    return status;
  }

  int allocate(ggml_cgraph* graph, const char* what) {
    ggml_backend_sched_reset(session_.scratch_sched);
    if (!ggml_backend_sched_alloc_graph(session_.scratch_sched, graph)) {
      log_printf(ZELCOR_LOG_ERROR, "%s: %s graph allocation failed — out of memory.", caller_, what);
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
    return ZELCOR_OK;
  }

  int compute(ggml_cgraph* graph, const char* what) {
    const ggml_status status = ggml_backend_sched_graph_compute(session_.scratch_sched, graph);
    if (status != GGML_STATUS_SUCCESS) {
      log_printf(ZELCOR_LOG_ERROR, "%s: %s compute failed (%d)", caller_, what, static_cast<int>(status));
      return ZELCOR_ERR_BACKEND;
    }
    return ZELCOR_OK;
  }

  int fill_cross(const std::vector<float>& encoded) {
    if (int status = ensure_scheduler(session_, *s_.model, caller_)) return status;
    set_backend_n_threads(session_.scratch_sched, session_.n_threads);
    if (s_.fill_cross) {
      if (int status = s_.fill_cross(cache_)) return status;
      cache_.cross_ready = true;
      return ZELCOR_OK;
    }
    if (!new_compute_ctx(session_, decoder_context_bytes(dec_, kSmallContext)))
      return fail(ZELCOR_ERR_OUT_OF_MEMORY, "ggml_init for cross_kv failed — out of memory.");
    const CrossKvGraph g = build_cross_kv_graph(session_.scratch_ctx, dec_, cache_, t_enc_);
    if (g.graph == nullptr) return fail(ZELCOR_ERR_GGUF_LOAD, "build_cross_kv_graph failed");
    if (int status = allocate(g.graph, "cross_kv")) return status;
    ggml_backend_tensor_set(g.encoder_out, encoded.data(), 0, ggml_nbytes(g.encoder_out));
    if (int status = compute(g.graph, "cross_kv")) return status;
    cache_.cross_ready = true;
    return ZELCOR_OK;
  }

  int prompt_pass(std::span<const int32_t> prompt, int32_t& first) {
    if (!new_compute_ctx(session_, decoder_context_bytes(dec_, kSmallContext)))
      return fail(ZELCOR_ERR_OUT_OF_MEMORY, "ggml_init for decoder prompt failed — out of memory.");
    const bool dumping = s_.dump && debug_dump_enabled();
    const bool want_argmax = !dumping && !s_.first_from_logits;
    const DecoderPromptGraph g = build_decoder_graph_kv(session_.scratch_ctx, dec_, cache_, n_prompt_, 0, t_enc_,
                                                        want_argmax, s_.flash);
    if (g.graph == nullptr || g.logits == nullptr)
      return fail(ZELCOR_ERR_GGUF_LOAD, "build_decoder_graph_kv (prompt) failed");
    if (int status = allocate(g.graph, "decoder prompt")) return status;
    std::vector<int32_t> positions(prompt.size());
    for (size_t i = 0; i < positions.size(); ++i) positions[i] = static_cast<int32_t>(i);
    ggml_backend_tensor_set(g.token_ids, prompt.data(), 0, prompt.size() * sizeof(int32_t));
    ggml_backend_tensor_set(g.pos_ids, positions.data(), 0, positions.size() * sizeof(int32_t));
    if (g.causal_mask != nullptr) {
      const std::vector<float> mask = causal_mask_values(n_prompt_, 0);
      ggml_backend_tensor_set(g.causal_mask, mask.data(), 0, mask.size() * sizeof(float));
    }
    if (int status = compute(g.graph, "decoder prompt")) return status;
    if (dumping) dump_prompt(g);
    cache_.n_past = n_prompt_;
    if (want_argmax) {
      ggml_backend_tensor_get(g.argmax, &first, 0, sizeof(int32_t));
      return ZELCOR_OK;
    }
    // Full logits: the last position's row, the lowest index of the largest value from index 1 on.
    const int64_t vocab = g.logits->ne[0];
    std::vector<float> row(static_cast<size_t>(vocab));
    ggml_backend_tensor_get(g.logits, row.data(), static_cast<size_t>(n_prompt_ - 1) * g.logits->nb[1],
                            row.size() * sizeof(float));
    first = best_token_from(row, 1);
    return ZELCOR_OK;
  }

  void dump_prompt(const DecoderPromptGraph& g) const {
    dump_tensor("dec.token_emb", g.taps.token_emb, "decoder.embedding");
    dump_tensor("dec.pos_emb", g.taps.pos_emb, "decoder.position_embedding");
    dump_tensor("dec.embed_norm", g.taps.embed_norm, "decoder.embed_norm");
    for (size_t l = 0; l < g.taps.blocks.size(); ++l)
      dump_tensor(ggml_get_name(g.taps.blocks[l]), g.taps.blocks[l], g.taps.stages[l].c_str());
    dump_tensor("dec.out_before_head", g.taps.out_before_head, "decoder.out_before_head");
    dump_tensor("dec.logits_raw", g.taps.logits_raw, "decoder.logits_raw");
    dump_tensor("dec.logits", g.logits, "decoder.logits");
  }

  bool aborted() {
    if (session_.abort_callback == nullptr || session_.abort_callback(session_.abort_user_data) == 0) return false;
    session_.aborted = true;
    return true;
  }

  void warn_truncated() {
    out_.truncated = true;
    if (warned_) return;
    warned_ = true;
    if (s_.warn_truncated) {
      s_.warn_truncated(static_cast<int32_t>(out_.tokens.size()));
      return;
    }
    log_printf(s_.warn_level,
               "%s: output truncated at %d tokens — decode reached the context/budget before end-of-stream; "
               "transcript may be incomplete.",
               caller_, static_cast<int>(out_.tokens.size()));
  }

  // Takes a produced token: false when the loop ends (eos or a repetition stop).
  bool accept(int32_t token, bool& ended_on_eos) {
    if (token == s_.eos) {
      ended_on_eos = true;
      return false;
    }
    out_.tokens.push_back(token);
    if (repetition_guard_stop(out_.tokens, caller_, s_.warn_level)) {
      out_.truncated = out_.repetition = true;
      return false;
    }
    return true;
  }

  int rebuilt_steps(bool& ended_on_eos) {
    if (new_compute_ctx(session_, decoder_context_bytes(dec_, kSmallContext))) {
      const DecoderPromptGraph widest = build_decoder_graph_kv(session_.scratch_ctx, dec_, cache_, 1,
                                                               cache_.n_ctx - 1, t_enc_, true, s_.flash);
      if (widest.graph != nullptr) ggml_backend_sched_reserve(session_.scratch_sched, widest.graph);
    }
    for (int32_t i = 2;; ++i) {
      if (aborted()) return ZELCOR_ERR_ABORTED;
      const int32_t pos = n_prompt_ + i - 2;
      if (pos >= cache_.n_ctx) {
        warn_truncated();
        return ZELCOR_OK;
      }
      if (!new_compute_ctx(session_, decoder_context_bytes(dec_, kSmallContext)))
        return fail(ZELCOR_ERR_OUT_OF_MEMORY, "decoder step ggml_init failed");
      const DecoderPromptGraph g =
          build_decoder_graph_kv(session_.scratch_ctx, dec_, cache_, 1, pos, t_enc_, true, s_.flash);
      if (g.graph == nullptr || g.logits == nullptr) return fail(ZELCOR_ERR_GGUF_LOAD, "decoder step graph build failed");
      if (int status = allocate(g.graph, "step")) return status;
      const int32_t last = out_.tokens.back();
      ggml_backend_tensor_set(g.token_ids, &last, 0, sizeof(int32_t));
      ggml_backend_tensor_set(g.pos_ids, &pos, 0, sizeof(int32_t));
      if (int status = compute(g.graph, "decoder step")) return status;
      cache_.n_past = pos + 1;
      int32_t token = 0;
      ggml_backend_tensor_get(g.argmax, &token, 0, sizeof(int32_t));
      if (!accept(token, ended_on_eos) || i >= max_new_) return ZELCOR_OK;
    }
  }

  int fixed_steps(bool& ended_on_eos) {
    const int32_t max_n_kv = enc_dec_kv_capacity(n_prompt_ + std::max(max_new_, 0), cache_.n_ctx);
    if (!new_compute_ctx(session_, decoder_context_bytes(dec_, kStepContext)))
      return fail(ZELCOR_ERR_OUT_OF_MEMORY, "new_compute_ctx failed (step) — out of memory.");
    const DecoderStepGraph g = build_step_graph(session_.scratch_ctx, dec_, cache_, max_n_kv, t_enc_, s_.flash);
    if (g.graph == nullptr || g.argmax == nullptr) return fail(ZELCOR_ERR_GGUF_LOAD, "build_step_graph failed");
    if (int status = allocate(g.graph, "step")) return status;
    std::vector<ggml_fp16_t> mask(static_cast<size_t>(max_n_kv), ggml_fp32_to_fp16(-INFINITY));
    for (int32_t p = 0; p < std::min(n_prompt_, max_n_kv); ++p) mask[static_cast<size_t>(p)] = ggml_fp32_to_fp16(0.0f);
    const int32_t limit = std::max(max_n_kv, n_prompt_);
    for (int32_t n_past = n_prompt_, i = 2;; ++n_past, ++i) {
      if (aborted()) return ZELCOR_ERR_ABORTED;
      if (n_past >= limit || n_past >= cache_.n_ctx) {
        warn_truncated();
        return ZELCOR_OK;
      }
      const int32_t last = out_.tokens.back();
      const int64_t row = n_past;
      ggml_backend_tensor_set(g.token_id, &last, 0, sizeof(int32_t));
      ggml_backend_tensor_set(g.pos_id, &n_past, 0, sizeof(int32_t));
      ggml_backend_tensor_set(g.kv_idx, &row, 0, sizeof(int64_t));
      mask[static_cast<size_t>(n_past)] = ggml_fp32_to_fp16(0.0f);
      ggml_backend_tensor_set(g.mask, mask.data(), 0, mask.size() * sizeof(ggml_fp16_t));
      const ggml_status status = ggml_backend_sched_graph_compute(session_.scratch_sched, g.graph);
      if (status != GGML_STATUS_SUCCESS) {
        log_printf(ZELCOR_LOG_ERROR, "%s: step compute failed (%d, n_past=%d)", caller_, static_cast<int>(status),
                   n_past);
        return ZELCOR_ERR_BACKEND;
      }
      cache_.n_past = n_past + 1;
      int32_t token = 0;
      ggml_backend_tensor_get(g.argmax, &token, 0, sizeof(int32_t));
      if (!accept(token, ended_on_eos) || i >= max_new_) return ZELCOR_OK;
    }
  }

  const EncDecDecodeSetup& s_;
  zelcor_session& session_;
  const EncDecDecoder& dec_;
  EncDecKvCache& cache_;
  EncDecDecodeOutcome& out_;
  const char* caller_;
  int32_t t_enc_ = 0, n_prompt_ = 0, n_ctx_ = 0, max_new_ = 0;
  bool warned_ = false;
};

}  // namespace

int enc_dec_decode_single(const EncDecDecodeSetup& setup, const std::vector<float>& encoded, int32_t T_enc,
                          std::span<const int32_t> prompt, EncDecDecodeOutcome& out) {
  out = {};
  if (setup.session == nullptr || setup.model == nullptr || setup.decoder == nullptr || setup.cache == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  return SingleDecode(setup, out).run(encoded, T_enc, prompt);
}

int enc_dec_decode_status(const EncDecDecodeOutcome& out) {
  if (out.repetition) return ZELCOR_ERR_REPETITION;
  if (out.truncated) return ZELCOR_ERR_OUTPUT_TRUNCATED;
  return ZELCOR_OK;
}

}  // namespace zelcor
