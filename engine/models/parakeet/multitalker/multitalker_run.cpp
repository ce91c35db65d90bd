#include "models/parakeet/multitalker/multitalker_run.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/encdec/enc_dec_session.h"
#include "models/parakeet/multitalker/multitalker_offline.h"
#include "models/parakeet/multitalker/multitalker_streaming.h"
#include "models/parakeet/multitalker/speaker_inputs.h"
#include "models/parakeet/multitalker/speaker_results.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/parakeet_result.h"
#include "models/parakeet/stream/stream_geometry.h"
#include "models/sortformer/stream/sortformer_stream_infer.h"
#include "models/sortformer/stream/speaker_segments.h"

namespace zelcor::parakeet {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCaller = "parakeet multitalker";
constexpr int32_t kDiarizerCacheFrames = 188;

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

// 0 when the model's chunks have frames; 1 (logged) for a right context below 0.
int check_chunk(const ParakeetModel& model) {
  if (speaker_chunk_frames(model) >= 1) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "%s: att_context_right=%d gives no chunk of frames", kCaller,
             model.hp.att_context_right);
  return ZELCOR_ERR_INVALID_ARGUMENT;
}

// The diarizer's pass over the clip: the probabilities it leaves in the session's diarizer state,
// M of its frames.
int diarize(ParakeetSession& session, const ParakeetModel& model, const float* samples, int n_samples,
            int32_t& frames) {
  const EmbeddedDiarizer& d = *model.diarizer;
  const sortformer::SortformerHParams& dh = d.net.hparams;
  int32_t n_mels = 0, T = 0;
  if (const int32_t status = d.frontend->compute(samples, static_cast<uint64_t>(n_samples), session.diarizer_mel,
                                                 n_mels, T, session.n_threads, 0))
    return status;
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  const sortformer::SortformerStreamConfig config = multitalker_diarizer_config(dh, model.hp);
  if (int status = sortformer::validate_stream_config(config, dh.max_speakers, dh.subsampling_factor)) return status;
  bool flash = true, decoder_flash = true;
  apply_flash_env(flash, decoder_flash);
  const sortformer::StreamTarget target{&session, model.backend_name.c_str(), flash};
  debug_dump_push_scope("mt.diar");
  const int status = sortformer::sortformer_stream_infer(target, d.net, config, session.diarizer_mel.data(), n_mels,
                                                         T, session.diarizer_stream);
  debug_dump_pop_scope();
  if (status != ZELCOR_OK) return status;
  const int32_t s = dh.subsampling_factor >= 1 ? dh.subsampling_factor : 8;
  frames = std::min((T + s - 1) / s, session.diarizer_stream.total_frames);
  return ZELCOR_OK;
}

}  // namespace

sortformer::SortformerStreamConfig multitalker_diarizer_config(const sortformer::SortformerHParams& diarizer,
                                                               const ParakeetHParams& hp) {
  sortformer::SortformerStreamConfig c = sortformer::sortformer_stream_config(diarizer, 0);
  c.chunk_len = hp.att_context_right + 1;
  c.lc = 0;
  c.rc = 0;
  c.fifo_len = kDiarizerCacheFrames;
  c.spkcache_len = kDiarizerCacheFrames;
  c.spkcache_update_period = kDiarizerCacheFrames;
  const StreamGeometry g = stream_geometry(hp, hp.att_context_left, hp.att_context_right);
  c.first_chunk_frames = g.first_chunk;
  c.chunk_overlap_frames = g.pre_cache;
  c.drop_frames = g.later_drop;
  return c;
}

int run_multitalker(ParakeetSession& session, const ParakeetModel& model, const float* samples, int n_samples,
                    const zelcor_run_params* params) {
  if (model.diarizer == nullptr || model.diarizer->frontend == nullptr || model.frontend == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  if (int status = check_chunk(model)) return status;
  const MultitalkerSwitches switches = multitalker_switches();
  const auto start = Clock::now();
  int32_t frames = 0;
  if (int status = diarize(session, model, samples, n_samples, frames)) return status;
  const int64_t diarizer_us = elapsed_us(start);

  const sortformer::SortformerHParams& dh = model.diarizer->net.hparams;
  const float* values = session.diarizer_stream.total_predictions.data();
  if (debug_dump_enabled()) {
    const int64_t shape[] = {frames, dh.max_speakers};
    dump_host_f32("mt.diar.probs", values, int64_t{frames} * dh.max_speakers, shape, 2, "diarize");
  }
  const SpeakerProbabilities probabilities{
      {values, static_cast<size_t>(frames) * static_cast<size_t>(std::max(dh.max_speakers, 0))},
      frames,
      dh.max_speakers};
  const double frame_ms = static_cast<double>(dh.frame_hop) * 1000.0 / static_cast<double>(dh.sample_rate);
  return recognise_speakers(session, model, samples, n_samples, params, probabilities, frame_ms, switches,
                            diarizer_us);
}

int recognise_speakers(ParakeetSession& session, const ParakeetModel& model, const float* samples, int n_samples,
                       const zelcor_run_params* params, const SpeakerProbabilities& probabilities, double frame_ms,
                       const MultitalkerSwitches& switches, int64_t diarizer_us) {
  session.clear_result();
  if (int status = check_chunk(model)) return status;
  const std::vector<int32_t> active = active_speakers(probabilities);
  if (active.empty()) {
    session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
    session.mel_us = 0;
    session.encode_us = diarizer_us;
    session.decode_us = 0;
    session.has_result = true;
    return ZELCOR_OK;
  }
  SpeakerPass pass;
  pass.samples = samples;
  pass.n_samples = n_samples;
  pass.params = params;
  pass.probabilities = probabilities;
  pass.active = active;
  pass.supervised = !switches.masked;
  pass.frame_ms = static_cast<int64_t>(frame_ms);
  pass.positional_background = switches.positional_background;
  std::vector<SpeakerResult> results;
  PassTimes times;
  const int status = switches.offline ? run_multitalker_offline(session, model, pass, results, times)
                                      : run_multitalker_streaming(session, model, pass, results, times);
  if (status != ZELCOR_OK) {
    session.clear_result();
    return status;
  }
  merge_speaker_results(session, results);
  sortformer::extract_speaker_segments(session.speaker_segments, probabilities.values.data(), probabilities.frames,
                                       probabilities.speakers, frame_ms, kSpeechThreshold);
  int32_t kind = params != nullptr ? params->timestamps : ZELCOR_TIMESTAMPS_AUTO;
  if (kind == ZELCOR_TIMESTAMPS_AUTO) kind = ZELCOR_TIMESTAMPS_TOKEN;
  apply_timestamp_kind(session, kind);
  session.timestamp_kind = kind;
  session.mel_us = times.frontend;
  session.encode_us = times.encoder + diarizer_us;
  session.decode_us = times.decoder;
  session.has_result = true;
  return ZELCOR_OK;
}

}  // namespace zelcor::parakeet
