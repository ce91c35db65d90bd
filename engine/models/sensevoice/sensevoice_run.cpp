#include "models/sensevoice/sensevoice_run.h"

#include <chrono>

#include <ggml-alloc.h>
#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "core/sanm/sanm_block.h"
#include "core/sanm/sanm_stack_dump.h"
#include "models/sensevoice/sensevoice_decode.h"
#include "models/sensevoice/sensevoice_duration.h"
#include "models/sensevoice/sensevoice_encoder.h"
#include "models/sensevoice/sensevoice_model.h"

namespace zelcor::sensevoice {
namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

void upload_i32(ggml_tensor* t, std::initializer_list<int32_t> values) {
  ggml_backend_tensor_set(t, values.begin(), 0, values.size() * sizeof(int32_t));
}

void dump_tap(ggml_tensor* t, const char* stage) {
  if (t != nullptr) dump_tensor(ggml_get_name(t), t, stage);
}

}  // namespace

int prepare_sensevoice_graph(SenseVoiceSession& session, const SenseVoiceModel& model, int32_t T, int32_t B,
                             bool masks, SenseVoiceGraph& g) {
  if (!new_compute_ctx(session, sensevoice_encoder_context_bytes(model.hp))) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "sensevoice run: compute context allocation failed — out of memory. Split long audio into shorter "
        "segments (see zelcor_capabilities.max_audio_ms).");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  g = build_sensevoice_encoder(session.scratch_ctx, model.weights, model.hp, T, B, masks);
  if (g.features == nullptr || g.out == nullptr || g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;

  if (int status = ensure_scheduler(session, model, "sensevoice run")) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "sensevoice run: encoder graph allocation failed — out of memory. Split long audio into shorter "
        "segments (see zelcor_capabilities.max_audio_ms).");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  return ZELCOR_OK;
}

int set_sensevoice_query_inputs(SenseVoiceSession& session, const SenseVoiceModel& model,
                                const SenseVoiceGraph& g, const SenseVoiceQuery& query) {
  if (g.positions == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  upload_i32(g.lid_idx, {query.language});
  upload_i32(g.event_emo_idx, {query.event, query.emotion});
  upload_i32(g.textnorm_idx, {query.textnorm});
  sanm::sinusoidal_positions(session.positions, model.hp.encoder.d_input,
                             static_cast<int>(g.positions->ne[1]));
  ggml_backend_tensor_set(g.positions, session.positions.data(), 0, session.positions.size() * sizeof(float));
  return ZELCOR_OK;
}

void dump_sensevoice_taps(const SenseVoiceGraph& g) {
  if (!debug_dump_enabled()) return;
  dump_tap(g.features, "frontend.lfr.cmvn");
  dump_tap(g.lid_emb, "encoder.prefix.lid");
  dump_tap(g.event_emo_emb, "encoder.prefix.event_emo");
  dump_tap(g.textnorm_emb, "encoder.prefix.textnorm");
  dump_tap(g.with_prefix, "encoder.input.with_prefix");
  dump_tap(g.embedded, "encoder.embed.pos_added");
  sanm::dump_sanm_stack_taps(g.stack);
  dump_tap(g.logits, "ctc.logits.raw");
  dump_tap(g.out, "ctc.log_probs");
}

int run_sensevoice(zelcor_session* base, const float* samples, int n_samples,
                   const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || base->model == nullptr || n_samples < 1)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<SenseVoiceSession&>(*base);
  const auto& model = static_cast<const SenseVoiceModel&>(*base->model);
  if (model.backend == nullptr || model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (session.abort_callback != nullptr && session.abort_callback(session.abort_user_data) != 0) {
    session.aborted = true;
    return ZELCOR_ERR_ABORTED;
  }
  debug_dump_init();
  session.reset_result();
  session.mel_us = session.encode_us = session.decode_us = 0;
  warn_sensevoice_duration(model, n_samples, -1);

  const auto mel_start = Clock::now();
  const int32_t T = model.frontend->compute(samples, static_cast<uint64_t>(n_samples), session.features);
  session.mel_us = elapsed_us(mel_start);
  if (T <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "sensevoice run: input too short for kaldi fbank (n_samples=%d → T_lfr=0)",
               n_samples);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }

  SenseVoiceGraph g;
  if (int status = prepare_sensevoice_graph(session, model, T, 1, false, g)) return status;
  ggml_backend_tensor_set(g.features, session.features.data(), 0, session.features.size() * sizeof(float));
  if (set_sensevoice_query_inputs(session, model, g, sensevoice_query(model.hp, params)) != ZELCOR_OK) {
    log_printf(ZELCOR_LOG_ERROR, "sensevoice run: pe.in not found in graph");
    return ZELCOR_ERR_GGUF_LOAD;
  }

  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto encode_start = Clock::now();
  if (const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
      status != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "sensevoice run: graph compute failed (%d)", static_cast<int>(status));
    return ZELCOR_ERR_BACKEND;
  }
  session.encode_us = elapsed_us(encode_start);
  dump_sensevoice_taps(g);

  const int32_t rows = T + kQueryPrefixRows;
  const int32_t vocab = model.hp.vocab_size;
  session.log_probs.resize(static_cast<size_t>(rows) * static_cast<size_t>(vocab));
  ggml_backend_tensor_get(g.out, session.log_probs.data(), 0, session.log_probs.size() * sizeof(float));
  return decode_sensevoice_ctc(session, model, params, session.log_probs.data(), rows, vocab,
                               params != nullptr ? params->language : nullptr, n_samples);
}

}  // namespace zelcor::sensevoice
