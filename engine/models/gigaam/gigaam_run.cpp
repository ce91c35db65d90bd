#include "models/gigaam/gigaam_run.h"

#include <chrono>
#include <numeric>
#include <vector>

#include <ggml-alloc.h>
#include <ggml-backend.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "models/gigaam/gigaam_encoder.h"
#include "models/gigaam/gigaam_model.h"

namespace zelcor::gigaam {
namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

void dump_taps(const GigaamGraph& g) {
  if (!debug_dump_enabled()) return;
  dump_tensor("enc.subsample.out", g.subsample_out, "encoder.subsample");
  dump_tensor("enc.block.0.after_attn", g.after_attn, "encoder.block.0");
  dump_tensor("enc.block.0.after_conv", g.after_conv, "encoder.block.0");
  dump_tensor("enc.block.0.out", g.block0_out, "encoder.block.0");
  if (g.mid_index >= 0) dump_tensor(ggml_get_name(g.mid_out), g.mid_out, "encoder.block.mid");
  if (g.last_index >= 0) dump_tensor(ggml_get_name(g.last_out), g.last_out, "encoder.block.last");
  dump_tensor("enc.out", g.out, "encoder.out");
}

}  // namespace

void warn_gigaam_duration(const GigaamModel& model, int64_t n_samples) {
  const int32_t rate = model.hp.sample_rate;
  if (rate <= 0) return;
  const int64_t ms = n_samples * 1000 / rate;
  if (ms <= kMaxAudioMs) return;
  const int seconds = static_cast<int>(kMaxAudioMs / 1000);
  log_printf(
      ZELCOR_LOG_WARN,
      "gigaam run: audio is %.1f s, beyond the ~%d s window this model was trained on; transcription may be "
      "degraded. Split long audio into <=%d s segments. See zelcor_capabilities.max_audio_ms.",
      static_cast<double>(n_samples) / rate, seconds, seconds);
}

int prepare_gigaam_graph(GigaamSession& session, const GigaamModel& model, int32_t T, int32_t B, bool masks,
                         GigaamGraph& g) {
  if (session.scratch_ctx != nullptr) {
    ggml_free(session.scratch_ctx);
    session.scratch_ctx = nullptr;
  }
  session.enc_out = nullptr;
  ggml_init_params init{};
  init.mem_size = gigaam_compute_context_bytes(model.hp);
  init.no_alloc = true;
  session.scratch_ctx = ggml_init(init);
  if (session.scratch_ctx == nullptr) {
    log_printf(ZELCOR_LOG_ERROR,
               "gigaam run: compute context allocation failed — out of memory. Split long audio into shorter "
               "segments (see zelcor_capabilities.max_audio_ms).");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  g = build_gigaam_encoder(session.scratch_ctx, model.weights, model.hp, T, model.backend_name.c_str(), B,
                           masks);
  if (g.mel_in == nullptr || g.out == nullptr || g.graph == nullptr) return ZELCOR_ERR_GGUF_LOAD;

  if (session.encoder_sched == nullptr) {
    std::vector<ggml_backend_t> backends = model.backends;
    if (backends.empty() && model.backend != nullptr) backends.push_back(model.backend);
    std::vector<ggml_backend_buffer_type_t> buffer_types = session.run_memory.buffer_types(backends);
    session.encoder_sched =
        ggml_backend_sched_new(backends.data(), buffer_types.data(), static_cast<int>(backends.size()),
                               gigaam_graph_nodes(model.hp), false, true);
    if (session.encoder_sched == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "gigaam run: ggml_backend_sched_new failed");
      return ZELCOR_ERR_BACKEND;
    }
  }
  ggml_backend_sched_reset(session.encoder_sched);
  if (!ggml_backend_sched_alloc_graph(session.encoder_sched, g.graph)) {
    log_printf(ZELCOR_LOG_ERROR,
               "gigaam run: encoder graph allocation failed — out of memory. Split long audio into shorter "
               "segments (see zelcor_capabilities.max_audio_ms).");
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  return ZELCOR_OK;
}

void set_gigaam_positions(const GigaamGraph& g) {
  if (g.positions == nullptr) return;
  std::vector<int32_t> positions(static_cast<size_t>(g.positions->ne[0]));
  std::iota(positions.begin(), positions.end(), 0);
  ggml_backend_tensor_set(g.positions, positions.data(), 0, positions.size() * sizeof(int32_t));
}

int run_gigaam(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params*) {
  if (base == nullptr || samples == nullptr || base->model == nullptr || n_samples < 1)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<GigaamSession&>(*base);
  const auto& model = static_cast<const GigaamModel&>(*base->model);
  if (model.backend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (session.abort_callback != nullptr && session.abort_callback(session.abort_user_data) != 0) {
    session.aborted = true;
    return ZELCOR_ERR_ABORTED;
  }
  debug_dump_init();
  warn_gigaam_duration(model, n_samples);

  const auto mel_start = Clock::now();
  int32_t frames = 0;
  if (int status =
          compute_gigaam_mel(model.frontend, samples, n_samples, session.mel, frames, session.n_threads))
    return status;
  session.mel_us = elapsed_us(mel_start);
  const int64_t mel_shape[] = {model.hp.num_mels, frames};
  dump_host_f32("frontend.mel.out", session.mel.data(), static_cast<int64_t>(session.mel.size()), mel_shape,
                2, "frontend.mel");
  if (frames < 1) return ZELCOR_ERR_GGUF_LOAD;

  GigaamGraph g;
  if (int status = prepare_gigaam_graph(session, model, frames, 1, false, g)) return status;
  ggml_backend_tensor_set(g.mel_in, session.mel.data(), 0, session.mel.size() * sizeof(float));
  dump_host_f32("enc.mel.in", session.mel.data(), static_cast<int64_t>(session.mel.size()), mel_shape, 2,
                "encoder.mel");
  set_gigaam_positions(g);

  const auto encode_start = Clock::now();
  if (ggml_backend_sched_graph_compute(session.encoder_sched, g.graph) != GGML_STATUS_SUCCESS) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam: graph_compute failed");
    return ZELCOR_ERR_BACKEND;
  }
  session.encode_us = elapsed_us(encode_start);
  dump_taps(g);

  session.enc_out = g.out;
  if (g.encoded == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "gigaam: rnnt.encoded missing");
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const int32_t t_enc = static_cast<int32_t>(g.encoded->ne[1]);
  const int32_t d = static_cast<int32_t>(g.encoded->ne[0]);
  session.encoded.resize(static_cast<size_t>(t_enc) * static_cast<size_t>(d));
  ggml_backend_tensor_get(g.encoded, session.encoded.data(), 0, session.encoded.size() * sizeof(float));
  if (model.hp.head_kind == kGigaamHeadRnnt) {
    const int64_t shape[] = {t_enc, d};
    dump_host_f32("rnnt.encoded", session.encoded.data(), static_cast<int64_t>(session.encoded.size()), shape,
                  2, "decoder.rnnt.encoded");
  }
  return decode_gigaam(session, model.host, model.dims, model.vocab, session.encoded.data(), t_enc, d, -1);
}

}  // namespace zelcor::gigaam
