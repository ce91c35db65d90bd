#include "models/funasr_nano/funasr_nano_run.h"

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/lm/generation_budget.h"
#include "core/lm/session_kv_cache.h"
#include "core/lm/single_sequence_decode.h"
#include "core/model/weight_load.h"
#include "models/funasr_nano/funasr_nano_encode.h"
#include "models/funasr_nano/funasr_nano_model.h"
#include "models/funasr_nano/funasr_nano_prompt.h"

namespace zelcor::funasr_nano {
namespace {

constexpr const char* kCaller = "funasr_nano run";

// The decoded answer into the session's result: the text and one segment over the audio.
void publish(FunAsrNanoSession& session, const FunAsrNanoModel& model, std::vector<int32_t> tokens,
             int n_samples) {
  if (!tokens.empty() && tokens.back() == model.hp.eos_id) tokens.pop_back();
  session.raw_text = model.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  session.full_text = session.raw_text;
  session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  SegmentResult segment;
  segment.t1_ms = static_cast<int64_t>(n_samples) * 1000 / model.hp.frontend.sample_rate;
  segment.text = session.raw_text;
  session.segments = {std::move(segment)};
  session.has_result = true;
}

}  // namespace

int run(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr ||
      (base->model->backend == nullptr && base->model->backends.empty()))
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<FunAsrNanoSession*>(base);
  const auto& model = *static_cast<const FunAsrNanoModel*>(session.model);
  if (model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  debug_dump_init();
  session.reset_result();
  const FunAsrNanoHparams& hp = model.hp;

  AudioTimes times;
  const int32_t n_frames = compute_features(session, model, samples, n_samples, times);
  session.mel_us = times.features_us;
  if (n_frames <= 0) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (int status = encode_audio(session, model, n_frames, times)) return status;
  session.encode_us = times.encoder_us;
  // Every adaptor row becomes one audio embedding, so the whole utterance reaches the decoder.
  const int32_t n_audio = n_frames;

  const int32_t context = run_context(hp.dec_max_position_embeddings, session.n_ctx);
  BudgetedPrompt hotwords;
  if (int status = build_hotword_block(model.vocab, params, context - n_audio - kContextReserve, kCaller, hotwords))
    return status;
  std::vector<int32_t> prompt;
  int32_t prefix = 0;
  if (int status = build_prompt_tokens(model.vocab, model.chat, hotwords.vocabulary_text,
                                       params != nullptr ? params->language : nullptr, itn_requested(params),
                                       n_audio, prompt, prefix))
    return status;
  const int32_t t_prompt = static_cast<int32_t>(prompt.size());
  if (int status = check_generation_room(kCaller, n_audio, t_prompt, context)) return status;

  const auto decode_start = std::chrono::steady_clock::now();
  SingleDecodeSetup setup;
  setup.session = &session;
  setup.model = &model;
  setup.weights = &model.weights.dec;
  setup.hp = decoder_hparams(hp);
  setup.cache = &session.kv;
  setup.kv_type = decoder_kv_type(session.kv_cache_type);
  setup.context = context;
  setup.max_new = generation_budget(model.context_sizing.ms_per_audio_token, n_audio, context, t_prompt);
  setup.eos = hp.eos_id;
  setup.flash = session.decoder_flash;
  setup.caller = kCaller;
  setup.graph_caller = "funasr_nano decoder";
  setup.step_caller = "funasr_nano step";
  SingleDecodeOutcome outcome;
  if (int status = decode_single_sequence(setup, prompt, prefix, session.adaptor_out.data(), n_audio, outcome))
    return status;
  session.decode_us = elapsed_us(decode_start);
  const int status = single_decode_status(outcome);
  publish(session, model, std::move(outcome.tokens), n_samples);
  return status;
}

}  // namespace zelcor::funasr_nano
