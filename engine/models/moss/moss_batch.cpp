#include "models/moss/moss_batch.h"

#include <algorithm>
#include <string>
#include <utility>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_runs.h"
#include "core/batch/batched_decode.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "core/lm/batched_graphs.h"
#include "core/lm/decoder_graph_budget.h"
#include "core/lm/session_kv_cache.h"
#include "models/moss/moss_budget.h"
#include "models/moss/moss_encode.h"
#include "models/moss/moss_encoder.h"
#include "models/moss/moss_model.h"
#include "models/moss/moss_prompt.h"
#include "models/moss/moss_run.h"
#include "models/moss/moss_transcript.h"

namespace zelcor::moss {
namespace {

constexpr const char* kArch = "moss";
constexpr size_t kPrefillContextBytes = size_t{32} << 20;
constexpr size_t kStepContextBytes = size_t{16} << 20;

struct Utterance {
  bool valid = false;
  int status = ZELCOR_ERR_INVALID_ARGUMENT;
  std::vector<float> audio;  // t_enc rows of hidden_size
  int32_t t_enc = 0;
  std::vector<int32_t> prompt;
  std::vector<int32_t> audio_positions;
};

// The batch's shape: the longest valid prompt and audio, the budget and the cache rows per item.
struct BatchShape {
  int32_t n = 0;
  int32_t t = 0;
  int32_t max_t_enc = 0;
  int32_t budget = 0;
  int32_t window = 0;
};

int run_serially(zelcor_session& session, const float* const* samples, const int* counts, int n,
                 const zelcor_run_params* params) {
  return run_batch_serial(session, samples, counts, n, [&session, params](const float* buffer, int32_t count) {
    return run(&session, buffer, count, params);
  });
}

bool has_samples(const float* const* samples, const int* counts, int i) {
  return samples[i] != nullptr && counts[i] >= 1;
}

// Whether every utterance can take the shared suffix and prefill in one graph; else the batch runs
// serially, where each utterance trims its own vocabulary and chunks its own prefill.
bool fits_one_graph(const MossHparams& hp, const float* const* samples, const int* counts, int n, int32_t context,
                    const std::vector<int32_t>& shared_suffix, int32_t budget_count) {
  const auto model_suffix = static_cast<int64_t>(hp.prompt_suffix.size());
  const int32_t chunk = prefill_chunk_size();
  std::vector<int32_t> prompt, positions;
  for (int i = 0; i < n; ++i) {
    if (!has_samples(samples, counts, i)) continue;
    build_prompt(hp, chunk_token_count(counts[i], hp), &shared_suffix, prompt, positions);
    const auto length = static_cast<int64_t>(prompt.size());
    const int64_t room = std::max<int64_t>(
        0, int64_t{context} - kGenerationReserve -
               (length - static_cast<int64_t>(shared_suffix.size()) + model_suffix));
    if (room < budget_count) return false;
    if (chunk < length) {
      log_printf(ZELCOR_LOG_DEBUG,
                 "moss run_batch: utterance %d needs %zu prompt tokens (> %d) — running the batch serially so "
                 "prefill can chunk",
                 i, prompt.size(), chunk);
      return false;
    }
  }
  return true;
}

// Encodes every utterance with samples and builds its prompt: 13 when aborted before one, else 0.
int prepare_utterances(MossSession& session, const MossModel& model, const float* const* samples, const int* counts,
                       int32_t context, const std::vector<int32_t>& shared_suffix, std::vector<Utterance>& items) {
  int64_t mel_us = 0, encode_us = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    if (!has_samples(samples, counts, static_cast<int>(i))) continue;
    Utterance& u = items[i];
    u.status = encode(session, model, samples[i], counts[i], false, u.audio, u.t_enc, mel_us, encode_us);
    if (u.status != ZELCOR_OK) continue;
    build_prompt(model.hp, u.t_enc, &shared_suffix, u.prompt, u.audio_positions);
    if (!prompt_fits(static_cast<int32_t>(u.prompt.size()), context)) {
      log_printf(ZELCOR_LOG_ERROR,
                 "moss run_batch: utterance %d input too long — %d prompt + %d generation exceed the %d-token "
                 "context.",
                 static_cast<int>(i), static_cast<int>(u.prompt.size()), static_cast<int>(kGenerationReserve), context);
      u.status = ZELCOR_ERR_INPUT_TOO_LONG;
      continue;
    }
    u.valid = true;
  }
  return ZELCOR_OK;
}

// The batched cache for the shape, cleared; kept from an earlier batch of the same item count and window.
int prepare_batch_cache(MossSession& session, const MossModel& model, const BatchShape& shape) {
  KvCache& cache = session.kv_batched;
  if (cache.k != nullptr && session.kv_batched_items == shape.n && session.kv_batched_capacity == shape.window) {
    ggml_backend_buffer_clear(cache.buffer, 0);
    cache.n_filled = 0;
    cache.n_aux = 0;
    return ZELCOR_OK;
  }
  cache.release();
  session.kv_batched_items = 0;
  session.kv_batched_capacity = 0;
  const MossHparams& hp = model.hp;
  const int kv_type = decoder_kv_type(session.kv_cache_type);
  if (!causal_lm::kv_init_batched(cache, model.backend, shape.window, hp.dec_n_kv_heads, hp.dec_head_dim,
                                  hp.dec_n_layers, shape.n, kv_type)) {
    log_printf(ZELCOR_LOG_ERROR, "moss run_batch: batched KV allocation failed");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  session.kv_batched_items = shape.n;
  session.kv_batched_capacity = shape.window;
  return ZELCOR_OK;
}

int allocate(MossSession& session, ggml_cgraph* graph) {
  ggml_backend_sched_reset(session.scratch_sched);
  return ggml_backend_sched_alloc_graph(session.scratch_sched, graph) ? ZELCOR_OK : ZELCOR_ERR_OUT_OF_MEMORY;
}

// Every valid prompt at the start of its slot of t rows, its audio rows at its placeholders; every
// slot causal over its t rows. Rows past a prompt hold padding, which the decode keeps masked until
// the utterance's own steps overwrite them.
void set_prefill_inputs(const BatchedPrefillGraph& g, size_t hidden, const std::vector<Utterance>& items) {
  const size_t t = static_cast<size_t>(g.t), n = static_cast<size_t>(g.n);
  std::vector<int32_t> ids(t * n, 0), positions(t * n), last(n, 0);
  std::vector<float> audio(hidden * t * n, 0.0f), keep(t * n, 1.0f);
  std::vector<int64_t> rows(t * n);
  std::vector<uint16_t> mask(t * t * n);
  for (size_t b = 0; b < n; ++b) {
    const size_t base = b * t;
    for (size_t i = 0; i < t; ++i) {
      positions[base + i] = static_cast<int32_t>(i);
      rows[base + i] = static_cast<int64_t>(i);
    }
    causal_lm::prefill_mask(mask.data() + b * t * t, g.t, g.t, 0);
    const Utterance& u = items[b];
    if (!u.valid) continue;
    std::copy(u.prompt.begin(), u.prompt.end(), ids.begin() + static_cast<ptrdiff_t>(base));
    for (size_t j = 0; j < u.audio_positions.size(); ++j) {
      const size_t row = base + static_cast<size_t>(u.audio_positions[j]);
      std::copy_n(u.audio.begin() + static_cast<ptrdiff_t>(j * hidden), hidden,
                  audio.begin() + static_cast<ptrdiff_t>(row * hidden));
      keep[row] = 0.0f;
    }
    last[b] = static_cast<int32_t>(u.prompt.size()) - 1;
  }
  ggml_backend_tensor_set(g.input_ids, ids.data(), 0, ggml_nbytes(g.input_ids));
  ggml_backend_tensor_set(g.audio_dense, audio.data(), 0, ggml_nbytes(g.audio_dense));
  ggml_backend_tensor_set(g.keep_mask, keep.data(), 0, ggml_nbytes(g.keep_mask));
  ggml_backend_tensor_set(g.positions, positions.data(), 0, ggml_nbytes(g.positions));
  ggml_backend_tensor_set(g.mask, mask.data(), 0, ggml_nbytes(g.mask));
  ggml_backend_tensor_set(g.kv_idx, rows.data(), 0, ggml_nbytes(g.kv_idx));
  ggml_backend_tensor_set(g.last_idx, last.data(), 0, ggml_nbytes(g.last_idx));
}

// One prefill of every valid prompt: each utterance's first token.
int prefill(MossSession& session, const MossModel& model, const std::vector<Utterance>& items,
            const BatchShape& shape, std::vector<int32_t>& first) {
  if (!new_compute_ctx(session, decoder_context_bytes(model.weights.decoder, kPrefillContextBytes)))
    return ZELCOR_ERR_OUT_OF_MEMORY;
  const BatchedPrefillGraph g =
      build_batched_prefill_graph(session.scratch_ctx, model.weights.decoder, decoder_hparams(model.hp),
                                  session.kv_batched, shape.t, shape.n, session.decoder_use_flash, kArch);
  if (g.graph == nullptr || g.argmax == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, model, "moss run_batch")) return status;
  if (int status = allocate(session, g.graph)) return status;
  set_prefill_inputs(g, static_cast<size_t>(model.hp.hidden_size), items);
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS)
    return ZELCOR_ERR_BACKEND;
  first.resize(static_cast<size_t>(shape.n));
  ggml_backend_tensor_get(g.argmax, first.data(), 0, ggml_nbytes(g.argmax));
  return ZELCOR_OK;
}

// Every valid utterance decoded from its first token, which heads its list.
int decode(MossSession& session, const MossModel& model, const std::vector<Utterance>& items, const BatchShape& shape,
           const std::vector<int32_t>& first, std::vector<std::vector<int32_t>>& tokens, std::vector<uint8_t>& reasons) {
  std::vector<SequenceStart> starts(items.size());
  for (size_t b = 0; b < items.size(); ++b) {
    if (items[b].valid) starts[b] = {first[b], static_cast<int32_t>(items[b].prompt.size()), true, true};
  }
  if (!new_compute_ctx(session, decoder_context_bytes(model.weights.decoder, kStepContextBytes)))
    return ZELCOR_ERR_OUT_OF_MEMORY;
  const BatchedStepGraph step =
      build_batched_step_graph(session.scratch_ctx, model.weights.decoder, decoder_hparams(model.hp),
                               session.kv_batched, shape.window, shape.n, session.decoder_use_flash, kArch);
  if (step.graph == nullptr || step.next_tokens == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = allocate(session, step.graph)) return status;
  set_backend_n_threads(session.scratch_sched, session.n_threads);
  return run_batched_decode_lm(&session, session.scratch_sched, step, shape.n, shape.window, model.hp.eos_id,
                               shape.budget, starts, tokens, nullptr, &reasons);
}

}  // namespace

void finish_batch_item(BatchItemResult& item, const MossModel& model, const zelcor_run_params* params,
                       std::vector<int32_t> tokens, int32_t n_samples) {
  item = BatchItemResult{};
  const MossHparams& hp = model.hp;
  if (!tokens.empty() && tokens.back() == hp.eos_id) tokens.pop_back();
  const std::string text = model.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  const int64_t audio_ms = hp.sample_rate > 0 ? static_cast<int64_t>(n_samples) * 1000 / hp.sample_rate : 0;
  write_result(item, params, text, audio_ms);
  item.has_result = true;
  item.status = ZELCOR_OK;
}

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<MossSession*>(base);
  const auto& model = *static_cast<const MossModel*>(session.model);
  if ((model.backend == nullptr && model.backends.empty()) || model.frontend == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  debug_dump_init();
  if (!session.decoder_use_flash || n == 1 || debug_dump_enabled())
    return run_serially(session, samples, n_samples, n, params);

  const MossHparams& hp = model.hp;
  const int32_t context = context_limit(session.n_ctx, hp);
  std::vector<int32_t> shared_suffix;
  int32_t budget_count = 0;
  const auto fixed = static_cast<int32_t>(hp.prompt_prefix.size() + hp.prompt_suffix.size());
  if (vocabulary_suffix(model, params, context - static_cast<int32_t>(kGenerationReserve) - fixed, shared_suffix,
                        budget_count) != ZELCOR_OK ||
      !fits_one_graph(hp, samples, n_samples, n, context, shared_suffix, budget_count))
    return run_serially(session, samples, n_samples, n, params);

  std::vector<Utterance> items(static_cast<size_t>(n));
  if (int status = prepare_utterances(session, model, samples, n_samples, context, shared_suffix, items))
    return status;
  BatchShape shape;
  shape.n = n;
  for (const Utterance& u : items) {
    if (!u.valid) continue;
    shape.t = std::max(shape.t, static_cast<int32_t>(u.prompt.size()));
    shape.max_t_enc = std::max(shape.max_t_enc, u.t_enc);
  }
  if (shape.t == 0) {
    for (const Utterance& u : items) session.batch_results.push_back(status_item(u.status));
    return ZELCOR_OK;
  }
  shape.budget = generation_budget(shape.max_t_enc, context, shape.t);
  shape.window = batch_window(shape.t + shape.budget, context);
  if (int status = prepare_batch_cache(session, model, shape)) return status;
  std::vector<int32_t> first;
  if (int status = prefill(session, model, items, shape, first)) return status;
  std::vector<std::vector<int32_t>> tokens;
  std::vector<uint8_t> reasons;
  if (int status = decode(session, model, items, shape, first, tokens, reasons)) return status;
  for (size_t b = 0; b < items.size(); ++b) {
    if (!items[b].valid) {
      session.batch_results.push_back(status_item(items[b].status));
      continue;
    }
    BatchItemResult r;
    finish_batch_item(r, model, params, std::move(tokens[b]), n_samples[b]);
    if (int stopped = stopped_decode_status(session, reasons[b])) r.status = stopped;
    session.batch_results.push_back(std::move(r));
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::moss
