#include "models/sortformer/sortformer_run.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "core/backend/tensor_dump.h"
#include "core/model/arch_ops.h"
#include "core/encdec/enc_dec_session.h"
#include "models/sortformer/sortformer_model.h"
#include "models/sortformer/sortformer_reference_forward.h"
#include "models/sortformer/stream/sortformer_stream_config.h"
#include "models/sortformer/stream/sortformer_stream_infer.h"
#include "models/sortformer/stream/speaker_segments.h"

namespace zelcor::sortformer {
namespace {

constexpr const char* kCaller = "sortformer";
constexpr float kSpeechThreshold = 0.5f;

const zelcor_sortformer_stream_ext* stream_ext(const zelcor_run_params* params) {
  if (params == nullptr || params->ext == nullptr) return nullptr;
  return reinterpret_cast<const zelcor_sortformer_stream_ext*>(params->ext);
}

int64_t elapsed_us(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
      .count();
}

}  // namespace

bool sortformer_accepts_ext(const zelcor_model* model, int kind, uint32_t tag) {
  return model != nullptr && kind == kExtKindRun && tag == ZELCOR_SORTFORMER_STREAM_EXT_TAG;
}

int validate_sortformer_request(zelcor_session*, const zelcor_run_params* params) {
  const zelcor_sortformer_stream_ext* ext = stream_ext(params);
  if (ext == nullptr) return ZELCOR_OK;
  if (zelcor_status status = zelcor_ext_check(params->ext, ZELCOR_SORTFORMER_STREAM_EXT_TAG, sizeof *ext))
    return status;
  return static_cast<uint32_t>(ext->preset) > kMaxStreamPreset ? ZELCOR_ERR_INVALID_ARGUMENT : ZELCOR_OK;
}

int run_sortformer(zelcor_session* base, const float* samples, int n_samples,
                   const zelcor_run_params* params) {
  if (base == nullptr || base->model == nullptr || samples == nullptr || n_samples < 1)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<SortformerSession&>(*base);
  const auto& model = static_cast<const SortformerModel&>(*base->model);
  if (session.abort_callback != nullptr && session.abort_callback(session.abort_user_data) != 0) {
    session.aborted = true;
    return ZELCOR_ERR_ABORTED;
  }
  if (int status = validate_sortformer_request(base, params)) return status;
  const zelcor_sortformer_stream_ext* ext = stream_ext(params);
  const uint32_t preset = ext != nullptr ? static_cast<uint32_t>(ext->preset) : 0;
  debug_dump_init();
  if (model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;

  const SortformerHParams& hp = model.net.hparams;
  if (n_samples <= hp.hop_length) {
    // Shorter than the two feature frames the front end needs: nothing was said.
    session.timestamp_kind = 0;
    session.has_result = true;
    return ZELCOR_OK;
  }
  const auto mel_start = std::chrono::steady_clock::now();
  int32_t n_mels = 0;
  int32_t n_frames = 0;
  if (model.frontend->compute(samples, static_cast<uint64_t>(n_samples), session.mel, n_mels, n_frames,
                              session.n_threads, 0) != 0) {
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  session.mel_us = elapsed_us(mel_start);

  if (debug_dump_enabled() && std::getenv("ZELCOR_SORTFORMER_OFFLINE_DUMP") != nullptr) {
    std::vector<float> offline;
    if (int status = reference_forward(session, model, session.mel, n_frames, offline)) return status;
  }
  const SortformerStreamConfig config = sortformer_stream_config(hp, preset);
  if (int status = validate_stream_config(config, hp.max_speakers, hp.subsampling_factor)) return status;
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  const auto encode_start = std::chrono::steady_clock::now();
  const StreamTarget target{&session, model.backend_name.c_str(), session.encoder_flash};
  if (int status = sortformer_stream_infer(target, model.net, config, session.mel.data(), n_mels, n_frames,
                                           session.stream)) {
    return status;
  }
  session.encode_us = elapsed_us(encode_start);

  const int32_t sub = hp.subsampling_factor;
  const int32_t n_out = std::min((n_frames + sub - 1) / sub, session.stream.total_frames);
  const float* probs = session.stream.total_predictions.data();
  if (debug_dump_enabled()) {
    debug_dump_push_scope("diarize");
    const int64_t shape[] = {n_out, hp.max_speakers};
    dump_host_f32("diar.probs", probs, int64_t{n_out} * hp.max_speakers, shape, 2);
    debug_dump_pop_scope();
  }
  const double frame_ms = static_cast<double>(hp.frame_hop) * 1000.0 / static_cast<double>(hp.sample_rate);
  extract_speaker_segments(session.speaker_segments, probs, n_out, hp.max_speakers, frame_ms,
                           kSpeechThreshold);
  session.timestamp_kind = 0;
  session.has_result = true;
  return ZELCOR_OK;
}

}  // namespace zelcor::sortformer
