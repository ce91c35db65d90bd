#include "models/voxtral/voxtral_encode.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_session.h"
#include "core/model/weight_load.h"
#include "models/voxtral/voxtral_encoder.h"
#include "models/voxtral/voxtral_model.h"

namespace zelcor::voxtral {
namespace {

constexpr size_t kEncoderContextBytes = size_t{32} << 20;

void dump_encoder(const VoxtralEncoderGraph& g) {
  if (!debug_dump_enabled()) return;
  for (ggml_tensor* block : g.blocks) dump_tensor(ggml_get_name(block), block, "enc.block");
  dump_tensor("enc.out", g.enc_out, "enc");
  dump_tensor("proj.out", g.out, "proj");
}

}  // namespace

int32_t chunk_count(int64_t n_samples, int64_t chunk_samples) {
  if (chunk_samples < 1) return 1;
  return static_cast<int32_t>(std::max<int64_t>(1, (n_samples + chunk_samples - 1) / chunk_samples));
}

int compute_chunk_features(const VoxtralModel& model, const float* samples, int32_t n_samples,
                           int32_t n_threads, const char* caller, std::vector<float>& mel, int32_t& n_chunks,
                           int32_t& n_frames) {
  const ChunkGeometry geometry = chunk_geometry(model.hp);
  n_chunks = chunk_count(n_samples, geometry.samples);
  std::vector<float> padded(static_cast<size_t>(n_chunks) * static_cast<size_t>(geometry.samples), 0.0f);
  std::copy_n(samples, n_samples, padded.begin());
  int32_t n_mels = 0;
  n_frames = 0;
  if (const int32_t status =
          model.frontend->compute(padded.data(), padded.size(), mel, n_mels, n_frames, n_threads, 0)) {
    log_printf(ZELCOR_LOG_ERROR, "%s: MelFrontend::compute failed (%s)", caller,
               zelcor_status_string(static_cast<zelcor_status>(status)));
    return status;
  }
  if (n_mels != model.hp.num_mel_bins) {
    log_printf(ZELCOR_LOG_ERROR, "%s: mel bins %d != %d", caller, n_mels, model.hp.num_mel_bins);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (static_cast<int64_t>(n_frames) < n_chunks * geometry.frames) {
    log_printf(ZELCOR_LOG_ERROR, "%s: mel frames %d < %d*%lld", caller, n_frames, n_chunks,
               static_cast<long long>(geometry.frames));
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

void frames_of(const std::vector<float>& mel, int32_t n_mels, int32_t n_frames, int64_t first, int64_t count,
               float* out) {
  for (int64_t f = 0; f < count; ++f) {
    for (int32_t b = 0; b < n_mels; ++b)
      out[f * n_mels + b] =
          mel[static_cast<size_t>(b) * static_cast<size_t>(n_frames) + static_cast<size_t>(first + f)];
  }
}

int encode_chunks(VoxtralSession& session, const VoxtralModel& model, int32_t n_frames, int32_t n_chunks) {
  const VoxtralHparams& hp = model.hp;
  const ChunkGeometry geometry = chunk_geometry(hp);
  const auto frames = static_cast<int32_t>(geometry.frames);
  const size_t chunk_floats =
      static_cast<size_t>(geometry.tokens_per_chunk) * static_cast<size_t>(hp.hidden_size);
  session.audio.assign(chunk_floats * static_cast<size_t>(n_chunks), 0.0f);
  std::vector<float> chunk(static_cast<size_t>(frames) * static_cast<size_t>(hp.num_mel_bins));
  for (int32_t j = 0; j < n_chunks; ++j) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    if (!new_compute_ctx(session, kEncoderContextBytes)) {
      log_printf(ZELCOR_LOG_ERROR, "voxtral run: ggml_init (encoder) failed — out of memory.");
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
    const VoxtralEncoderGraph g =
        build_encoder_graph(session.scratch_ctx, model.weights, hp, frames, session.encoder_flash);
    if (g.graph == nullptr || g.out == nullptr) return ZELCOR_ERR_GGUF_LOAD;
    ggml_backend_sched_reset(session.scratch_sched);
    if (!ggml_backend_sched_alloc_graph(session.scratch_sched, g.graph)) {
      log_printf(ZELCOR_LOG_ERROR, "voxtral run: encoder graph allocation failed — out of memory.");
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
    frames_of(session.mel, hp.num_mel_bins, n_frames, static_cast<int64_t>(j) * frames, frames, chunk.data());
    ggml_backend_tensor_set(g.mel_in, chunk.data(), 0, ggml_nbytes(g.mel_in));
    set_backend_n_threads(session.scratch_sched, session.n_threads);
    const ggml_status status = ggml_backend_sched_graph_compute(session.scratch_sched, g.graph);
    if (status != GGML_STATUS_SUCCESS) {
      log_printf(ZELCOR_LOG_ERROR, "voxtral run: encoder compute failed (%d)", static_cast<int>(status));
      return ZELCOR_ERR_BACKEND;
    }
    if (j == 0) dump_encoder(g);
    ggml_backend_tensor_get(g.out, session.audio.data() + static_cast<size_t>(j) * chunk_floats, 0,
                            ggml_nbytes(g.out));
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::voxtral
