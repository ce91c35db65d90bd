#include "models/qwen3_asr/qwen3_asr_run.h"

#include <chrono>
#include <string>
#include <vector>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/lm/generation_budget.h"
#include "core/lm/session_kv_cache.h"
#include "core/lm/single_sequence_decode.h"
#include "core/model/weight_load.h"
#include "models/qwen3_asr/qwen3_asr_encode.h"
#include "models/qwen3_asr/qwen3_asr_model.h"
#include "models/qwen3_asr/qwen3_asr_prompt.h"

namespace zelcor::qwen3_asr {
namespace {

constexpr const char* kCaller = "qwen3_asr run";
// The fixed prompt ids and the output tokens every run keeps room for.
constexpr int32_t kContextReserve = kFixedPromptIds + kOutputFloor;

using Clock = std::chrono::steady_clock;

double ms(int64_t us) { return static_cast<double>(us) / 1000.0; }

struct RunTimes {
  int64_t mel_us = 0;
  EncodeTimings encode;
  int32_t encoder_floats = 0;
};

void log_perf(const RunTimes& r, const SingleDecodeTimings& d, int32_t t_prompt, int32_t vocab,
              int32_t tokens) {
  const int steps = tokens > 1 ? tokens - 1 : 0;
  auto per = [steps](int64_t us) { return steps > 0 ? ms(us) / steps : 0.0; };
  const int64_t sum = r.mel_us + r.encode.build_us + r.encode.compute_us + r.encode.read_us +
                      d.prefill_build_us + d.prefill_compute_us + d.logits_us + d.loop_us;
  log_printf(
      ZELCOR_LOG_DEBUG,
      "qwen3_asr perf breakdown:\n  mel              %8.2f ms\n  enc_build        %8.2f ms  (graph + sched + "
      "uploads)\n  enc_compute      %8.2f ms\n  enc_d2h          %8.2f ms  (%d floats)\n  prefill_build    "
      "%8.2f ms  (kv_init + prompt + graph + sched + uploads)\n  prefill_compute  %8.2f ms  (T_prompt=%d)\n"
      "  prefill_logits   %8.2f ms  (readback + argmax, vocab=%d)\n  step_loop        %8.2f ms  (%d steps, "
      "%.2f ms/step)\n    ctx_reset    %8.2f ms  (%.3f ms/step)\n    graph_build  %8.2f ms  (%.3f "
      "ms/step)\n    sched_alloc  %8.2f ms  (%.3f ms/step)\n    tensor_set   %8.2f ms  (%.3f ms/step)\n"
      "    compute      %8.2f ms  (%.3f ms/step)\n    tensor_get   %8.2f ms  (%.3f ms/step)\n  ---\n  sum  "
      "            %8.2f ms",
      ms(r.mel_us), ms(r.encode.build_us), ms(r.encode.compute_us), ms(r.encode.read_us), r.encoder_floats,
      ms(d.prefill_build_us), ms(d.prefill_compute_us), t_prompt, ms(d.logits_us), vocab, ms(d.loop_us),
      steps, per(d.loop_us), 0.0, 0.0, ms(d.step_setup_us), per(d.step_setup_us), 0.0, 0.0, ms(d.step_set_us),
      per(d.step_set_us), ms(d.step_compute_us), per(d.step_compute_us), ms(d.step_get_us),
      per(d.step_get_us), ms(sum));
}

int compute_mel(QwenAsrSession& session, const QwenAsrModel& model, const float* samples, int n_samples,
                int32_t& n_frames, RunTimes& times) {
  if (model.frontend == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr run: model has no MelFrontend");
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const auto start = Clock::now();
  int32_t n_mels = 0;
  if (const int32_t status = model.frontend->compute(samples, static_cast<uint64_t>(n_samples), session.mel,
                                                     n_mels, n_frames, session.n_threads, 0)) {
    log_printf(ZELCOR_LOG_ERROR, "qwen3_asr run: MelFrontend::compute failed (%s)",
               zelcor_status_string(static_cast<zelcor_status>(status)));
    return status;
  }
  times.mel_us = elapsed_us(start);
  session.mel_us = times.mel_us;
  if (debug_dump_enabled()) {
    const int64_t shape[] = {n_mels, n_frames};
    dump_host_f32("enc.mel.in", session.mel.data(), static_cast<int64_t>(session.mel.size()), shape, 2,
                  "frontend.mel.norm");
  }
  return ZELCOR_OK;
}

// The decoded answer into the session's result: text, language and one segment over the audio.
void publish(QwenAsrSession& session, const QwenAsrModel& model, std::vector<int32_t> tokens, bool forced,
             int n_samples) {
  if (!tokens.empty() && tokens.back() == model.hp.eos_id) tokens.pop_back();
  session.raw_text = model.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  ParsedAnswer answer = parse_answer(session.raw_text, forced);
  session.language = answer.language;
  session.full_text = answer.text;
  session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  SegmentResult segment;
  segment.t1_ms = static_cast<int64_t>(n_samples) * 1000 / model.hp.frontend.sample_rate;
  segment.text = std::move(answer.text);
  session.segments = {std::move(segment)};
  session.has_result = true;
}

}  // namespace

int run(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr ||
      (base->model->backend == nullptr && base->model->backends.empty()))
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<QwenAsrSession*>(base);
  const auto& model = *static_cast<const QwenAsrModel*>(session.model);
  const QwenAsrHparams& hp = model.hp;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;

  const bool forced = params != nullptr && params->language != nullptr && params->language[0] != '\0';
  std::vector<int32_t> hint;
  if (forced) {
    if (int status = language_hint_tokens(model.vocab, params->language, hint)) return status;
  }
  debug_dump_init();
  RunTimes times;
  int32_t n_frames = 0;
  if (int status = compute_mel(session, model, samples, n_samples, n_frames, times)) return status;
  int32_t n_audio = 0;
  if (int status = encode_utterance(session, model, n_frames, n_audio, &times.encode)) return status;
  const auto decode_start = Clock::now();
  times.encoder_floats = static_cast<int32_t>(session.encoder_out.size());

  const int32_t context = run_context(hp.dec_max_position_embeddings, session.n_ctx);
  const int32_t n_hint = static_cast<int32_t>(hint.size());
  std::vector<int32_t> context_ids;
  if (int status = context_prompt_tokens(model.vocab, params, context - n_hint - n_audio - kContextReserve,
                                         context_ids))
    return status;
  std::vector<int32_t> prompt;
  std::vector<int64_t> audio_positions;
  build_prompt(hp, model.chat, n_audio, context_ids, forced ? &hint : nullptr, prompt, audio_positions);
  const int32_t t_prompt = static_cast<int32_t>(prompt.size());
  if (int status = check_generation_room(kCaller, n_audio, t_prompt, context)) return status;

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
  setup.graph_caller = "qwen3_asr decoder";
  setup.step_caller = "qwen3_asr step";
  const int32_t prefix = audio_positions.empty() ? 0 : static_cast<int32_t>(audio_positions.front());
  SingleDecodeOutcome outcome;
  if (int status =
          decode_single_sequence(setup, prompt, prefix, session.encoder_out.data(), n_audio, outcome))
    return status;
  session.decode_us = elapsed_us(decode_start);
  if (env_flag("ZELCOR_PERF_DEBUG"))
    log_perf(times, outcome.timings, t_prompt, hp.dec_vocab_size,
             static_cast<int32_t>(outcome.tokens.size()));
  const int status = single_decode_status(outcome);
  publish(session, model, std::move(outcome.tokens), forced, n_samples);
  return status;
}

}  // namespace zelcor::qwen3_asr
