#include "models/granite_speech/granite_speech_run.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include <ggml.h>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/lm/session_kv_cache.h"
#include "core/lm/single_sequence_decode.h"
#include "models/granite_speech/granite_speech_encode.h"
#include "models/granite_speech/granite_speech_features.h"
#include "models/granite_speech/granite_speech_prompt.h"
#include "models/granite_speech/granite_speech_result.h"

namespace zelcor::granite {
namespace {

constexpr const char* kCaller = "granite run";

}  // namespace

GraniteTranscript decoded_transcript(const GraniteModel& model, const zelcor_run_params* params,
                                     std::vector<int32_t> tokens, int64_t n_samples) {
  if (!tokens.empty() && tokens.back() == model.hp.eos_id) tokens.pop_back();
  const std::string decoded = model.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  const bool prefixed = params != nullptr && params->prefix != nullptr && params->prefix[0] != '\0';
  std::string text = decoded;
  if (prefixed) text.erase(0, std::min(text.find_first_not_of(' '), text.size()));
  const int64_t rate = model.hp.frontend.sample_rate;
  GraniteTranscript transcript =
      assemble_transcript(model, params, text, rate > 0 ? n_samples * 1000 / rate : 0);
  if (prefixed) transcript.raw_text = params->prefix + decoded;
  return transcript;
}

int32_t decoder_context(const GraniteModel& model, const zelcor_session& session) {
  const int32_t positions = model.hp.dec_max_position_embeddings;
  return session.n_ctx > 0 && session.n_ctx < positions ? session.n_ctx : positions;
}

int32_t generation_budget(const GraniteModel& model, const zelcor_run_params* params, int32_t n_audio) {
  if (n_audio <= 0) return 0;
  const double ms = model.context_sizing.ms_per_audio_token;
  int64_t budget = n_audio;
  if (ms > 0.0) {
    const double b = std::min(ms * n_audio / 1000.0 * 12.0, 2147483647.0);
    budget = b > 0.0 ? static_cast<int64_t>(b) : 0;
  }
  if (params != nullptr && model.caps.max_timestamp_kind == ZELCOR_TIMESTAMPS_WORD &&
      params->task == ZELCOR_TASK_TRANSCRIBE && params->timestamps == ZELCOR_TIMESTAMPS_WORD)
    budget *= 3;
  return static_cast<int32_t>(std::min<int64_t>(budget, 2147483647));
}

int run(zelcor_session* session_handle, const float* samples, int n_samples,
        const zelcor_run_params* params) {
  if (session_handle == nullptr || samples == nullptr || n_samples < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<GraniteSession*>(session_handle);
  const auto& model = *static_cast<const GraniteModel*>(session.model);
  if (model.frontend == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "granite run: model has no MelFrontend");
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  debug_dump_init();

  const int64_t mel_start = ggml_time_us();
  int32_t t = 0;
  if (int status = stack_mel_frames(*model.frontend, samples, n_samples, session.n_threads, session.mel, t)) {
    log_printf(ZELCOR_LOG_ERROR, "granite run: mel/stack failed (%s)",
               zelcor_status_string(static_cast<zelcor_status>(status)));
    return status;
  }
  session.mel_us = ggml_time_us() - mel_start;
  if (debug_dump_enabled()) {
    const int64_t shape[] = {t, model.hp.enc_input_dim};
    dump_host_f32("enc.mel.in", session.mel.data(), static_cast<int64_t>(session.mel.size()), shape, 2,
                  "encoder");
  }

  AudioEncoding enc;
  if (int status = encode_audio(session, model, session.mel, t, kCaller, true, enc)) return status;
  session.encode_us = enc.encoder_us;
  session.n_audio = enc.n_audio;
  session.audio_embeddings = std::move(enc.embeddings);

  const int32_t context = decoder_context(model, session);
  std::vector<int32_t> before, after;
  if (int status = build_prompt(model, params, context - session.n_audio - kContextReserve, before, after))
    return status;
  std::vector<int32_t> prompt = before;
  prompt.resize(prompt.size() + static_cast<size_t>(session.n_audio), 0);
  prompt.insert(prompt.end(), after.begin(), after.end());
  const int32_t t_prompt = static_cast<int32_t>(prompt.size());
  if (t_prompt + kGenerationFloor > context) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "granite run: input too long — %d audio + %d prompt tokens leave no room for output within the "
        "%d-token context (need %d). Shorten the audio (see zelcor_capabilities.max_audio_ms), split it "
        "into segments, or shorten the transcript prefix.",
        session.n_audio, t_prompt - session.n_audio, context, t_prompt + kGenerationFloor);
    return ZELCOR_ERR_INPUT_TOO_LONG;
  }
  const int32_t budget = std::min(
      std::max(generation_budget(model, params, session.n_audio), kGenerationFloor), context - t_prompt);

  SingleDecodeSetup setup;
  setup.session = &session;
  setup.model = &model;
  setup.weights = &model.weights.dec;
  setup.hp = decoder_hparams(model.hp);
  setup.cache = &session.kv;
  setup.kv_type = decoder_kv_type(session.kv_cache_type);
  setup.context = context;
  setup.max_new = budget;
  setup.eos = model.hp.eos_id;
  setup.flash = session.decoder_flash;
  setup.caller = kCaller;
  setup.graph_caller = "granite decoder";
  setup.step_caller = "granite step";
  SingleDecodeOutcome out;
  const int64_t decode_start = ggml_time_us();
  const int status = decode_single_sequence(setup, prompt, static_cast<int32_t>(before.size()),
                                            session.audio_embeddings.data(), session.n_audio, out);
  session.decode_us = ggml_time_us() - decode_start;
  if (status != ZELCOR_OK) return status;

  session.has_result = true;
  write_result(decoded_transcript(model, params, out.tokens, n_samples), session);
  return single_decode_status(out);
}

}  // namespace zelcor::granite
