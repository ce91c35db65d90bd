#include "models/medasr/medasr_run.h"

#include <chrono>
#include <numeric>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "models/medasr/medasr_decode.h"
#include "models/medasr/medasr_encoder.h"
#include "models/medasr/medasr_frontend.h"
#include "models/medasr/medasr_model.h"

namespace zelcor::medasr {
namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

void dump_encoder(MedAsrSession& session, const MedAsrModel& model, const MedAsrGraph& g) {
  if (!debug_dump_enabled()) return;
  dump_tensor("enc.subsampling.out", g.subsampled, "encoder.subsampling");
  for (const ggml_tensor* t : g.block0_taps) dump_tensor(ggml_get_name(t), t, "encoder.block.0");
  for (const ggml_tensor* t : g.block_out) dump_tensor(ggml_get_name(t), t, "encoder.block");
  dump_tensor("enc.out_norm.out", g.out_norm, "encoder.out_norm");
  dump_tensor("enc.ctc_logits", g.logits, "encoder.ctc_logits");
  const int64_t t_enc = g.out_norm->ne[1];
  session.encoder_output.resize(static_cast<size_t>(ggml_nelements(g.out_norm)));
  ggml_backend_tensor_get(g.out_norm, session.encoder_output.data(), 0, ggml_nbytes(g.out_norm));
  const int64_t shape[] = {t_enc, model.hp.hidden};
  dump_host_f32("dec.enc_out", session.encoder_output.data(),
                static_cast<int64_t>(session.encoder_output.size()), shape, 2, "decoder.enc_out");
}

}  // namespace

int prepare_medasr_graph(MedAsrSession& session, const MedAsrModel& model, int32_t T, int32_t B, bool masks,
                         MedAsrGraph& g) {
  session.logits_tensor = nullptr;
  if (!new_compute_ctx(session, medasr_encoder_context_bytes(model.hp))) {
    log_printf(ZELCOR_LOG_ERROR,
               "medasr run: compute context allocation failed — out of memory. Split long audio into shorter "
               "segments (see zelcor_capabilities.max_audio_ms).");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  g = build_medasr_encoder(session.scratch_ctx, model.weights, model.hp, T, model.backend_name.c_str(), B,
                           masks);
  if (g.mel_in == nullptr || g.out == nullptr || g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;
  if (int status = ensure_scheduler(session, model, "medasr run")) return status;
  ggml_backend_sched_reset(session.scratch_sched);
  if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR,
               "medasr run: encoder graph allocation failed — out of memory. Split long audio into shorter "
               "segments (see zelcor_capabilities.max_audio_ms).");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  return ZELCOR_OK;
}

void upload_medasr_inputs(const MedAsrGraph& g, const MedAsrModel& model) {
  if (g.positions != nullptr) {
    std::vector<int32_t> positions(static_cast<size_t>(g.positions->ne[0]));
    std::iota(positions.begin(), positions.end(), 0);
    ggml_backend_tensor_set(g.positions, positions.data(), 0, positions.size() * sizeof(int32_t));
  }
  for (size_t l = 0; l < g.bn_scale.size(); ++l) {
    const std::vector<float>& scale = model.weights.bn_scale[l];
    const std::vector<float>& shift = model.weights.bn_shift[l];
    ggml_backend_tensor_set(g.bn_scale[l], scale.data(), 0, scale.size() * sizeof(float));
    ggml_backend_tensor_set(g.bn_shift[l], shift.data(), 0, shift.size() * sizeof(float));
  }
}

void warn_medasr_range(const MedAsrModel& model, int32_t encoder_frames, int index) {
  if (encoder_frames <= model.hp.max_pos_emb) return;
  const double seconds =
      static_cast<double>(encoder_frames) * static_cast<double>(medasr_frame_ms(model.hp)) / 1000.0;
  if (index < 0) {
    log_printf(
        ZELCOR_LOG_WARN,
        "medasr run: audio is %.1f s (%d encoder frames), beyond the %d-frame RoPE range this model was "
        "trained on; transcription may be degraded past this point. See zelcor_capabilities.max_audio_ms.",
        seconds, encoder_frames, model.hp.max_pos_emb);
  } else {
    log_printf(
        ZELCOR_LOG_WARN,
        "medasr run: utterance %d: audio is %.1f s (%d encoder frames), beyond the %d-frame RoPE range this "
        "model was trained on; transcription may be degraded past this point. See "
        "zelcor_capabilities.max_audio_ms.",
        index, seconds, encoder_frames, model.hp.max_pos_emb);
  }
}

int run(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params*) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<MedAsrSession&>(*base);
  const auto& model = static_cast<const MedAsrModel&>(*base->model);
  if (model.backend == nullptr || !model.frontend.has_value()) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (session.abort_callback != nullptr && session.abort_callback(session.abort_user_data) != 0) {
    session.aborted = true;
    return ZELCOR_ERR_ABORTED;
  }
  debug_dump_init();

  const auto mel_start = Clock::now();
  int32_t frames = 0;
  if (int status = compute_medasr_features(*model.frontend, samples, n_samples, session.n_threads,
                                           session.encoder_input, frames))
    return status;
  session.mel_us = elapsed_us(mel_start);
  if (frames < 1) return ZELCOR_ERR_GGUF_LOAD;
  const int32_t t_enc = medasr_encoder_frames(model.hp, frames);
  if (t_enc < 1) {
    log_printf(ZELCOR_LOG_ERROR,
               "medasr run: audio too short — %d mel frames give no encoder frame (at least %d needed)",
               frames, model.hp.sub_kernel + model.hp.sub_stride * (model.hp.sub_kernel - 1));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  warn_medasr_range(model, t_enc, -1);

  MedAsrGraph g;
  if (int status = prepare_medasr_graph(session, model, frames, 1, false, g)) return status;
  ggml_backend_tensor_set(g.mel_in, session.encoder_input.data(), 0, ggml_nbytes(g.mel_in));
  dump_tensor("mel.in", g.mel_in, "encoder.mel");
  upload_medasr_inputs(g, model);

  set_backend_n_threads(session.scratch_sched, session.n_threads);
  const auto encode_start = Clock::now();
  if (ggml_backend_sched_graph_compute(session.scratch_sched, g.graph) != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "medasr: graph_compute failed");
    return ZELCOR_ERR_BACKEND;
  }
  session.encode_us = elapsed_us(encode_start);
  dump_encoder(session, model, g);

  session.logits_tensor = g.raw_logits;
  const auto decode_start = Clock::now();
  const int64_t vocab = g.raw_logits->ne[0];
  const int64_t rows = g.raw_logits->ne[1];
  if (vocab != model.hp.vocab_size || rows < 1) {
    log_printf(ZELCOR_LOG_ERROR, "medasr: ctc_logits shape mismatch (vocab=%d T_enc=%d)",
               static_cast<int>(vocab), static_cast<int>(rows));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  session.logits.resize(static_cast<size_t>(vocab * rows));
  ggml_backend_tensor_get(g.raw_logits, session.logits.data(), 0, session.logits.size() * sizeof(float));
  std::vector<int32_t> ids, at;
  medasr_ctc_greedy(session.logits.data(), static_cast<int32_t>(vocab), static_cast<int32_t>(rows),
                    model.hp.blank_id, ids, at);
  set_medasr_result(session, model.vocab, ids, at);
  session.decode_us = elapsed_us(decode_start);
  return ZELCOR_OK;
}

}  // namespace zelcor::medasr
