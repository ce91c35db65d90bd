#include "models/granite_speech_nar/granite_nar_run.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "models/granite_speech_nar/granite_nar_features.h"
#include "models/granite_speech_nar/granite_nar_model.h"
#include "models/granite_speech_nar/granite_nar_passes.h"
#include "models/granite_speech_nar/granite_nar_pooling.h"
#include "models/granite_speech_nar/granite_nar_slots.h"

namespace zelcor::granite_nar {
namespace {

constexpr const char* kCaller = "granite_nar run";

// The transcript (empty when the first pass found nothing) as the one segment over the whole audio.
void publish(GraniteNarSession& session, const GraniteNarModel& model, std::string text, int64_t n_samples) {
  const int64_t rate = model.hp.sample_rate;
  session.full_text = text;
  session.raw_text = std::move(text);
  session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  SegmentResult segment;
  segment.text = session.full_text;
  segment.t0_ms = 0;
  segment.t1_ms = rate > 0 ? n_samples * 1000 / rate : 0;
  session.segments.assign(1, segment);
  session.has_result = true;
}

int stack_features(GraniteNarSession& session, const GraniteNarModel& model, const float* samples, int n_samples) {
  const auto start = std::chrono::steady_clock::now();
  const int status =
      stack_mel_frames(*model.frontend, samples, n_samples, session.n_threads, session.features, session.n_frames);
  if (status != ZELCOR_OK) {
    log_printf(ZELCOR_LOG_ERROR, "%s: mel/stack failed (%s)", kCaller,
               zelcor_status_string(static_cast<zelcor_status>(status)));
    return status;
  }
  session.mel_us =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  if (debug_dump_enabled()) {
    const int64_t shape[] = {session.n_frames, model.hp.input_dim};
    dump_host_f32("enc.mel.in", session.features.data(), static_cast<int64_t>(session.features.size()), shape, 2,
                  "encoder");
  }
  return ZELCOR_OK;
}

}  // namespace

int32_t context_limit(int32_t n_ctx, int32_t max_position_embeddings) {
  return n_ctx > 0 ? std::min(n_ctx, max_position_embeddings) : max_position_embeddings;
}

int run(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params*) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<GraniteNarSession&>(*base);
  const auto& model = static_cast<const GraniteNarModel&>(*base->model);
  const GraniteNarHparams& hp = model.hp;
  debug_dump_init();
  if (model.frontend == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: model has no MelFrontend", kCaller);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  if (int status = stack_features(session, model, samples, n_samples)) return status;

  std::vector<float> importance;
  if (int status = run_encoder(session, model, importance)) return status;
  std::vector<int32_t> first_pass;
  pool_bpe_ctc(importance, session.bpe_logits.data(), hp.bpe_output_dim, session.n_frames, hp.bpe_pool_window,
               hp.bpe_blank_id, first_pass);
  if (first_pass.empty()) {
    publish(session, model, std::string(), n_samples);
    return ZELCOR_OK;
  }

  if (int status = run_projector(session, model)) return status;
  // Audio shorter than one projector step gives the decoder nothing to read: nothing was said.
  if (session.n_audio < 1) {
    publish(session, model, std::string(), n_samples);
    return ZELCOR_OK;
  }
  std::vector<int32_t> slots;
  build_text_slots(first_pass, hp.eos_id, slots);
  const auto n_text = static_cast<int32_t>(slots.size());
  const int32_t limit = context_limit(session.n_ctx, hp.max_position_embeddings);
  if (static_cast<int64_t>(session.n_audio) + n_text > limit) {
    log_printf(ZELCOR_LOG_ERROR,
               "%s: input too long — %d audio + %d text tokens exceed the %d-token context. Shorten audio or see "
               "zelcor_capabilities.max_audio_ms.",
               kCaller, session.n_audio, n_text, limit);
    return ZELCOR_ERR_INPUT_TOO_LONG;
  }
  // The decoder scales the whole sequence by the embedding multiplier; the audio enters unscaled.
  if (hp.embedding_multiplier > 0.0f)
    for (float& v : session.audio_embeddings) v *= 1.0f / hp.embedding_multiplier;

  std::vector<float> logits;
  if (int status = run_decoder(session, model, slots, logits)) return status;
  std::vector<int32_t> ids;
  collapse_slot_logits(logits.data(), hp.vocab_size, n_text, hp.eos_id, ids);
  publish(session, model, model.vocab.decode(ids.data(), static_cast<int64_t>(ids.size())), n_samples);
  return ZELCOR_OK;
}

}  // namespace zelcor::granite_nar
