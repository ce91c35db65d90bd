#include "core/lm/batched_prefill.h"

#include <algorithm>
#include <cmath>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "core/lm/batched_graphs.h"
#include "core/lm/decoder_graph_budget.h"
#include "core/model/session.h"

namespace zelcor {
namespace {

constexpr size_t kPrefillContextBytes = 32u << 20;

}  // namespace

int prepare_batched_cache(KvCache& cache, int32_t& made_n, int32_t& made_n_ctx, ggml_backend* backend, int32_t n,
                          int32_t n_ctx, int32_t head_dim, int32_t n_kv_heads, int32_t n_layers, int kv_type,
                          const char* caller) {
  if (cache.k != nullptr && made_n == n && made_n_ctx == n_ctx) {
    ggml_backend_buffer_clear(cache.buffer, 0);
    return ZELCOR_OK;
  }
  cache.release();
  made_n = 0;
  made_n_ctx = 0;
  if (!causal_lm::kv_init_batched(cache, backend, n_ctx, head_dim, n_kv_heads, n_layers, n, kv_type)) {
    log_printf(ZELCOR_LOG_ERROR,
               "%s: batched KV cache allocation failed (n_ctx=%d x %d utterances) — out of memory. Lower "
               "zelcor_session_params.n_ctx or the batch size.",
               caller, n_ctx, n);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  made_n = n;
  made_n_ctx = n_ctx;
  return ZELCOR_OK;
}

int prefill_batched(const BatchedPrefillSetup& s, std::span<const BatchedPrompt> prompts,
                    std::vector<int32_t>& first) {
  const int32_t n = static_cast<int32_t>(prompts.size());
  int32_t t_max = 0;
  for (const BatchedPrompt& p : prompts) {
    if (p.active) t_max = std::max(t_max, static_cast<int32_t>(p.ids.size()));
  }
  first.assign(static_cast<size_t>(n), 0);
  if (t_max == 0) return ZELCOR_OK;
  zelcor_session& session = *s.session;
  if (!new_compute_ctx(session, decoder_context_bytes(*s.weights, kPrefillContextBytes))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: ggml_init for compute_ctx failed", s.caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  const BatchedPrefillGraph g = build_batched_prefill_graph(session.scratch_ctx, *s.weights, s.hp, *s.cache, t_max, n,
                                                            s.flash, s.graph_caller);
  if (g.graph == nullptr || g.argmax == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: prefill graph allocation failed — out of memory.", s.caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }

  const size_t rows = static_cast<size_t>(t_max) * static_cast<size_t>(n);
  const size_t hidden = static_cast<size_t>(s.weights->token_embd->ne[0]);
  std::vector<int32_t> ids(rows, 0), positions(rows), last(static_cast<size_t>(n), 0);
  std::vector<float> audio(rows * hidden, 0.0f), keep(rows, 1.0f);
  std::vector<int64_t> kv_idx(rows);
  for (int32_t b = 0; b < n; ++b) {
    const size_t base = static_cast<size_t>(b) * static_cast<size_t>(t_max);
    for (int32_t t = 0; t < t_max; ++t) {
      positions[base + t] = t;
      kv_idx[base + t] = t;
    }
    const BatchedPrompt& p = prompts[static_cast<size_t>(b)];
    if (!p.active) continue;
    std::copy(p.ids.begin(), p.ids.end(), ids.begin() + static_cast<ptrdiff_t>(base));
    for (int32_t a = 0; a < p.n_audio; ++a) {
      const size_t row = base + static_cast<size_t>(p.prefix + a);
      std::copy_n(p.audio + static_cast<size_t>(a) * hidden, hidden,
                  audio.begin() + static_cast<ptrdiff_t>(row * hidden));
      keep[row] = 0.0f;
    }
    last[static_cast<size_t>(b)] = static_cast<int32_t>(p.ids.size()) - 1;
  }
  // Causal for every slot: a padded row writes past its prompt, and the step loop masks it.
  const ggml_fp16_t open = ggml_fp32_to_fp16(0.0f), closed = ggml_fp32_to_fp16(-INFINITY);
  std::vector<ggml_fp16_t> mask(static_cast<size_t>(t_max) * static_cast<size_t>(t_max) * static_cast<size_t>(n));
  for (size_t i = 0; i < mask.size(); ++i) {
    const size_t col = i % static_cast<size_t>(t_max),
                 row = (i / static_cast<size_t>(t_max)) % static_cast<size_t>(t_max);
    mask[i] = col <= row ? open : closed;
  }
  ggml_backend_tensor_set(g.input_ids, ids.data(), 0, ggml_nbytes(g.input_ids));
  ggml_backend_tensor_set(g.audio_dense, audio.data(), 0, ggml_nbytes(g.audio_dense));
  ggml_backend_tensor_set(g.keep_mask, keep.data(), 0, ggml_nbytes(g.keep_mask));
  ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
  ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
  ggml_backend_tensor_set(g.kv_idx, kv_idx.data(), 0, ggml_nbytes(g.kv_idx));
  ggml_backend_tensor_set(g.last_idx, last.data(), 0, ggml_nbytes(g.last_idx));
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
  if (status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "%s: prefill compute failed (%d)", s.caller, static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  ggml_backend_tensor_get(g.argmax, first.data(), 0, ggml_nbytes(g.argmax));
  return ZELCOR_OK;
}

}  // namespace zelcor
