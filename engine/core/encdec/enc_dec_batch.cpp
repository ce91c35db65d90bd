#include "core/encdec/enc_dec_batch.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include <ggml-alloc.h>
#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/guarded_free.h"
#include "core/batch/batched_decode.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_graphs.h"
#include "core/encdec/enc_dec_limits.h"
#include "core/encdec/enc_dec_session.h"
#include "core/model/model.h"
#include "core/model/session.h"

namespace zelcor {
namespace {

constexpr size_t kCrossContext = 8u << 20;
constexpr size_t kStepContext = 16u << 20;

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The cross mask in a buffer of its own on the primary backend, for the life of one call.
struct CrossMask {
  ggml_context* ctx = nullptr;
  ggml_backend_buffer_t buffer = nullptr;
  ggml_tensor* tensor = nullptr;
  ~CrossMask() {
    guarded_buffer_free(buffer);
    if (ctx != nullptr) ggml_free(ctx);
  }
  bool make(ggml_backend_t backend, int32_t t_enc_max, int32_t batch, const std::vector<ggml_fp16_t>& values) {
    ggml_init_params init{ggml_tensor_overhead() + 256, nullptr, true};
    ctx = ggml_init(init);
    if (ctx == nullptr) return false;
    tensor = ggml_set_name(ggml_new_tensor_4d(ctx, GGML_TYPE_F16, t_enc_max, 1, 1, batch), "step.cross_mask");
    buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);
    if (buffer == nullptr) return false;
    ggml_backend_tensor_set(tensor, values.data(), 0, values.size() * sizeof(ggml_fp16_t));
    return true;
  }
};

}  // namespace

std::vector<ggml_fp16_t> enc_dec_cross_mask(std::span<const EncDecEncoded> utterances, int32_t T_enc_max) {
  std::vector<ggml_fp16_t> mask(utterances.size() * static_cast<size_t>(T_enc_max), ggml_fp32_to_fp16(-INFINITY));
  for (size_t u = 0; u < utterances.size(); ++u) {
    const int32_t open = std::min(utterances[u].ok ? utterances[u].T_enc : 1, T_enc_max);
    for (int32_t t = 0; t < open; ++t) mask[u * static_cast<size_t>(T_enc_max) + t] = ggml_fp32_to_fp16(0.0f);
  }
  return mask;
}

int enc_dec_decode_batch(const EncDecDecodeSetup& s, std::span<const EncDecEncoded> utterances,
                         std::span<const int32_t> prompt, EncDecBatchOutcome& out) {
  out = {};
  if (s.session == nullptr || s.model == nullptr || s.decoder == nullptr || s.cache == nullptr || utterances.empty())
    return ZELCOR_ERR_INVALID_ARGUMENT;
  zelcor_session& session = *s.session;
  const EncDecDecoder& dec = *s.decoder;
  EncDecKvCache& cache = *s.cache;
  const int32_t n = static_cast<int32_t>(utterances.size());
  const int32_t n_prompt = static_cast<int32_t>(prompt.size());
  for (const EncDecEncoded& u : utterances)
    if (u.ok) out.T_enc_max = std::max(out.T_enc_max, u.T_enc);
  if (out.T_enc_max <= 0) return ZELCOR_ERR_INVALID_ARGUMENT;

  const int32_t n_ctx = enc_dec_n_ctx(session.n_ctx, s.model_positions);
  if (n_prompt < 1 || n_prompt > n_ctx) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (s.max_new > 0) {
    out.budget = std::min(s.max_new, n_ctx - n_prompt + 1);
  } else {
    out.budget = std::max(
        std::min(std::max(enc_dec_budget(s.frame_ms, out.T_enc_max), kEncDecMinNewTokens), n_ctx - n_prompt),
        0);
  }
  out.kv_cap = enc_dec_kv_capacity(out.budget + n_prompt, n_ctx);

  const bool fits = cache.allocated() && cache.batch == n && cache.T_enc == out.T_enc_max &&
                    cache.n_ctx == out.kv_cap && cache.type() == s.kv_type && cache.d == dec.width() &&
                    cache.n_layers == dec.layers();
  if (fits) {
    kv_cache_clear(cache);
  } else {
    if (!kv_cache_init_batched(cache, s.model->backend, out.kv_cap, out.T_enc_max, dec.width(), dec.layers(), n,
                               s.kv_type, dec.arch())) {
      log_printf(ZELCOR_LOG_ERROR, "%s: batched KV cache allocation failed — out of memory.", s.caller);
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
  }

  out.decode_start_us = now_us();
  if (int status = ensure_scheduler(session, *s.model, s.caller)) return status;
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  if (!new_compute_ctx(session, decoder_context_bytes(dec, kCrossContext))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_init for cross_kv failed — out of memory.", s.caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const CrossKvGraph cross = build_cross_kv_graph_batched(session.scratch_ctx, dec, cache, out.T_enc_max, n);
  if (cross.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, cross.graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: cross_kv graph allocation failed — out of memory.", s.caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const size_t d = static_cast<size_t>(dec.width()), stride = d * static_cast<size_t>(out.T_enc_max);
  std::vector<float> host(stride * static_cast<size_t>(n), 0.0f);
  for (size_t u = 0; u < utterances.size(); ++u) {
    if (utterances[u].ok) std::copy(utterances[u].encoded.begin(), utterances[u].encoded.end(), host.begin() + u * stride);
  }
  ggml_backend_tensor_set(cross.encoder_out, host.data(), 0, host.size() * sizeof(float));
  const ggml_status computed = ggml_backend_sched_graph_compute(session.scratch_sched, cross.graph);
  if (computed != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "%s: cross_kv compute failed (%d)", s.caller, static_cast<int>(computed));
    return ZELCOR_ERR_BACKEND;
  }
  cache.cross_ready = true;

  CrossMask mask;
  if (!mask.make(s.model->backend, out.T_enc_max, n, enc_dec_cross_mask(utterances, out.T_enc_max))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: cross mask allocation failed — out of memory.", s.caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }

  std::vector<uint8_t> active(utterances.size());
  for (size_t u = 0; u < utterances.size(); ++u) active[u] = utterances[u].ok ? 1 : 0;
  BatchedDecodeRequest request;
  request.prompt = prompt;
  request.batch = n;
  request.eos = s.eos;
  request.active = active;
  request.cache_size = out.kv_cap;
  request.max_new = out.budget;
  request.first_token_from = s.first_from_logits ? 1 : 0;
  request.rebuild = [&](int window, BatchedStepGraph& step) {
    if (!new_compute_ctx(session, decoder_context_bytes(dec, kStepContext)))
      return static_cast<int>(ZELCOR_ERR_OUT_OF_MEMORY);
    step = build_step_graph_batched(session.scratch_ctx, dec, cache, window, out.T_enc_max, n, s.flash,
                                    mask.tensor);
    return step.graph == nullptr ? static_cast<int>(ZELCOR_ERR_GGUF_LOAD) : static_cast<int>(ZELCOR_OK);
  };
  BatchedDecodeResult result;
  if (int status = run_batched_decode(session, session.scratch_sched, request, result)) return status;
  out.tokens = std::move(result.tokens);
  out.reasons = std::move(result.outcomes);
  return ZELCOR_OK;
}

}  // namespace zelcor
