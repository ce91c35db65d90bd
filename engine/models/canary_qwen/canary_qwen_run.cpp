#include "models/canary_qwen/canary_qwen_run.h"

#include <chrono>
#include <utility>
#include <vector>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/lm/generation_budget.h"
#include "core/lm/session_kv_cache.h"
#include "core/lm/single_sequence_decode.h"
#include "core/model/weight_load.h"
#include "models/canary_qwen/canary_qwen_budget.h"
#include "models/canary_qwen/canary_qwen_encode.h"
#include "models/canary_qwen/canary_qwen_model.h"
#include "models/canary_qwen/canary_qwen_profile.h"
#include "models/canary_qwen/canary_qwen_publish.h"

namespace zelcor::canary_qwen {
namespace {

constexpr const char* kCaller = "canary_qwen run";

int compute_features(CanaryQwenSession& session, const CanaryQwenModel& model, const float* samples, int n_samples,
                     int32_t& n_frames) {
  const auto start = std::chrono::steady_clock::now();
  int32_t n_mels = 0;
  const int32_t status = model.frontend->compute(samples, static_cast<uint64_t>(n_samples), session.mel, n_mels,
                                                 n_frames, session.n_threads, 0);
  if (status != ZELCOR_OK) {
    log_printf(ZELCOR_LOG_ERROR, "%s: MelFrontend::compute failed (%s)", kCaller,
               zelcor_status_string(static_cast<zelcor_status>(status)));
    return status;
  }
  session.mel_us = elapsed_us(start);
  return ZELCOR_OK;
}

}  // namespace

int run(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params* /*params*/) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<CanaryQwenSession*>(base);
  const auto& model = *static_cast<const CanaryQwenModel*>(session.model);
  if (model.backends.empty() || model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  const CanaryQwenHparams& hp = model.hp;

  debug_dump_init();
  session.reset_result();
  int32_t n_frames = 0;
  if (int status = compute_features(session, model, samples, n_samples, n_frames)) return status;
  int32_t n_audio = 0;
  if (int status = encode_audio(session, model, n_frames, n_audio)) return status;

  const std::vector<int32_t> prompt = utterance_prompt(model.prompt, hp.audio_locator_id, n_audio);
  const auto t_prompt = static_cast<int32_t>(prompt.size());
  const int32_t context = context_limit(session.n_ctx, hp.max_position_embeddings);
  if (!prompt_fits(t_prompt, context)) {
    log_printf(ZELCOR_LOG_ERROR,
               "%s: input too long — %d audio + %d prompt tokens leave no room for output within the %d-token "
               "context (need %d). Shorten the audio (see zelcor_capabilities.max_audio_ms) or split it into "
               "segments.",
               kCaller, n_audio, t_prompt - n_audio, context, t_prompt + kGenerationFloor);
    return ZELCOR_ERR_INPUT_TOO_LONG;
  }

  const auto decode_start = std::chrono::steady_clock::now();
  const bool perf = env_flag("ZELCOR_PERF_DEBUG");
  SingleDecodeProfile profile;
  SingleDecodeSetup setup;
  setup.session = &session;
  setup.model = &model;
  setup.weights = &model.weights.decoder;
  setup.hp = decoder_hparams(hp);
  setup.cache = &session.cache;
  setup.kv_type = decoder_kv_type(session.kv_cache_type);
  setup.context = context;
  setup.max_new = generation_budget(model.context_sizing.ms_per_audio_token, n_audio, context, t_prompt);
  setup.eos = hp.eos_id;
  setup.flash = session.decoder_flash;
  setup.caller = kCaller;
  setup.graph_caller = "canary_qwen decoder";
  setup.step_caller = "canary_qwen step";
  setup.profile = perf ? &profile : nullptr;
  SingleDecodeOutcome outcome;
  if (int status = decode_single_sequence(setup, prompt, static_cast<int32_t>(model.prompt.prefix.size()),
                                          session.audio_embeddings.data(), n_audio, outcome))
    return status;
  if (perf) {
    const auto steps = static_cast<int32_t>(profile.step_compute_us.size());
    log_decode_profile(profile, outcome.timings, t_prompt, steps, session.decoder_flash);
  }
  publish_transcript(session, model, std::move(outcome.tokens), n_samples);
  session.decode_us = elapsed_us(decode_start);
  return single_decode_status(outcome);
}

}  // namespace zelcor::canary_qwen
