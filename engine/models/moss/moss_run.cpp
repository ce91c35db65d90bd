#include "models/moss/moss_run.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/op_profile.h"
#include "core/backend/tensor_dump.h"
#include "core/encdec/enc_dec_session.h"
#include "core/lm/session_kv_cache.h"
#include "core/lm/single_sequence_decode.h"
#include "core/lm/step_times.h"
#include "core/model/weight_load.h"
#include "models/moss/moss_budget.h"
#include "models/moss/moss_encode.h"
#include "models/moss/moss_model.h"
#include "models/moss/moss_prompt.h"
#include "models/moss/moss_transcript.h"

namespace zelcor::moss {
namespace {

constexpr const char* kCaller = "moss run";

double ms(int64_t us) { return static_cast<double>(us) / 1000.0; }

void log_run_profile(const MossSession& session, const SingleDecodeProfile& profile,
                     const SingleDecodeTimings& timings, int32_t t_prompt, int32_t t_enc,
                     const OpProfile& encode_ops, const OpProfile& decode_ops) {
  log_printf(ZELCOR_LOG_DEBUG,
             "[profile] === MOSS run: mel=%.1f ms  encode(graph)=%.1f ms  decode=%.1f ms  (decoder_use_flash=%d "
             "encoder_use_flash=%d)",
             ms(session.mel_us), ms(session.encode_us), ms(session.decode_us), session.decoder_use_flash ? 1 : 0,
             session.encoder_use_flash ? 1 : 0);
  const auto steps = static_cast<int32_t>(profile.step_compute_us.size());
  log_printf(ZELCOR_LOG_DEBUG, "[profile] decode: prefill=%.1f ms  steps=%d  T_prompt=%d  T_enc=%d",
             ms(timings.prefill_build_us + timings.prefill_compute_us + timings.logits_us), steps, t_prompt, t_enc);
  if (steps > 0) {
    const StepTimeSummary s = summarize_step_times(profile.step_compute_us);
    log_printf(ZELCOR_LOG_DEBUG,
               "[profile] step compute total=%.1f ms  per-step mean=%.3f p50=%.3f p90=%.3f p99=%.3f max=%.3f ms",
               ms(timings.step_compute_us), s.mean, s.p50, s.p90, s.p99, s.max);
    log_printf(ZELCOR_LOG_DEBUG,
               "[profile] step overhead: input_set total=%.1f ms (%.3f/step)  argmax_get total=%.1f ms (%.3f/step)",
               ms(timings.step_set_us), ms(timings.step_set_us) / steps, ms(timings.step_get_us),
               ms(timings.step_get_us) / steps);
  }
  report_op_profile("ENCODE", encode_ops);
  report_op_profile("DECODE", decode_ops);
}

}  // namespace

int run(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<MossSession*>(base);
  const auto& model = *static_cast<const MossModel*>(session.model);
  if ((model.backend == nullptr && model.backends.empty()) || model.frontend == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  const MossHparams& hp = model.hp;

  debug_dump_init();
  const bool perf = env_flag("ZELCOR_PERF_DEBUG");
  OpProfile encode_ops, decode_ops;
  // Removed on every way out of the run.
  std::optional<ScopedOpProfile> profiler;
  if (perf) {
    if (int status = ensure_scheduler(session, model, kCaller)) return status;
    profiler.emplace(session.scratch_sched, encode_ops);
  }
  int32_t t_enc = 0;
  if (int status = encode(session, model, samples, n_samples, true, session.audio_embeddings, t_enc,
                          session.mel_us, session.encode_us))
    return status;
  const auto decode_start = std::chrono::steady_clock::now();
  if (profiler) profiler->switch_to(decode_ops);

  const int32_t context = context_limit(session.n_ctx, hp);
  std::vector<int32_t> prompt, audio_positions;
  build_prompt(hp, t_enc, nullptr, prompt, audio_positions);
  if (params != nullptr && params->n_vocabulary >= 1) {
    std::vector<int32_t> suffix;
    int32_t budget_count = 0;
    const int32_t budget = context - static_cast<int32_t>(prompt.size()) - static_cast<int32_t>(kGenerationReserve);
    if (int status = vocabulary_suffix(model, params, budget, suffix, budget_count)) return status;
    build_prompt(hp, t_enc, &suffix, prompt, audio_positions);
  }
  const auto t_prompt = static_cast<int32_t>(prompt.size());
  if (static_cast<int32_t>(audio_positions.size()) != t_enc) {
    log_printf(ZELCOR_LOG_ERROR, "moss run: audio_positions(%zu) != T_enc(%d)", audio_positions.size(), t_enc);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (!prompt_fits(t_prompt, context)) {
    log_printf(ZELCOR_LOG_ERROR, "moss run: input too long — %d prompt + %d generation exceed the %d-token context.",
               t_prompt, static_cast<int>(kGenerationReserve), context);
    return ZELCOR_ERR_INPUT_TOO_LONG;
  }

  SingleDecodeProfile profile;
  SingleDecodeSetup setup;
  setup.session = &session;
  setup.model = &model;
  setup.weights = &model.weights.decoder;
  setup.hp = decoder_hparams(hp);
  setup.cache = &session.kv;
  setup.kv_type = decoder_kv_type(session.kv_cache_type);
  setup.context = context;
  setup.max_new = generation_budget(t_enc, context, t_prompt);
  setup.eos = hp.eos_id;
  setup.flash = session.decoder_use_flash;
  setup.caller = kCaller;
  setup.graph_caller = "moss decoder";
  setup.step_caller = "moss step";
  setup.profile = perf ? &profile : nullptr;
  setup.abort_after_step = true;
  SingleDecodeOutcome outcome;
  if (int status = decode_single_sequence(setup, prompt, audio_positions, session.audio_embeddings.data(), outcome))
    return status;
  std::vector<int32_t>& tokens = outcome.tokens;
  if (!tokens.empty() && tokens.back() == hp.eos_id) tokens.pop_back();
  const std::string text = model.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  session.decode_us = elapsed_us(decode_start);
  if (profiler) {
    profiler.reset();
    log_run_profile(session, profile, outcome.timings, t_prompt, t_enc, encode_ops, decode_ops);
  }
  const int64_t audio_ms = hp.sample_rate > 0 ? static_cast<int64_t>(n_samples) * 1000 / hp.sample_rate : 0;
  write_result(session, params, text, audio_ms);
  session.has_result = true;
  return single_decode_status(outcome);
}

}  // namespace zelcor::moss
