#include "models/voxtral/voxtral_run.h"

#include <chrono>
#include <string>
#include <utility>

#include "core/api/log.h"
#include "core/backend/tensor_dump.h"
#include "core/encdec/enc_dec_session.h"
#include "core/model/weight_load.h"
#include "models/voxtral/voxtral_budget.h"
#include "models/voxtral/voxtral_decode.h"
#include "models/voxtral/voxtral_encode.h"
#include "models/voxtral/voxtral_model.h"
#include "models/voxtral/voxtral_prompt.h"
#include "models/voxtral/voxtral_result.h"

namespace zelcor::voxtral {
namespace {

constexpr const char* kCaller = "voxtral run";

void dump_features(const VoxtralSession& session, int32_t n_mels, int32_t n_frames) {
  if (!debug_dump_enabled()) return;
  const int64_t shape[] = {n_mels, n_frames};
  dump_host_f32("enc.mel.in", session.mel.data(), static_cast<int64_t>(session.mel.size()), shape, 2,
                "frontend.mel.norm");
}

}  // namespace

int run(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr ||
      (base->model->backend == nullptr && base->model->backends.empty()))
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = *static_cast<VoxtralSession*>(base);
  const auto& model = *static_cast<const VoxtralModel*>(session.model);
  const VoxtralHparams& hp = model.hp;
  if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
  debug_dump_init();
  std::string instruction;
  const bool has_instruction = build_instruction(params, instruction);
  if (model.frontend == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "voxtral run: model has no MelFrontend");
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }

  const auto mel_start = std::chrono::steady_clock::now();
  int32_t n_chunks = 0, n_frames = 0;
  if (int status = compute_chunk_features(model, samples, n_samples, session.n_threads, kCaller, session.mel,
                                          n_chunks, n_frames))
    return status;
  session.mel_us = elapsed_us(mel_start);
  dump_features(session, hp.num_mel_bins, n_frames);
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  const auto encode_start = std::chrono::steady_clock::now();
  if (int status = encode_chunks(session, model, n_frames, n_chunks)) return status;
  session.encode_us = elapsed_us(encode_start);

  const int32_t n_audio = n_chunks * chunk_geometry(hp).tokens_per_chunk;
  VoxtralPrompt prompt;
  if (int status = build_prompt(model, instruction, params, n_audio, prompt)) return status;
  const auto t_prompt = static_cast<int32_t>(prompt.ids.size());
  const int32_t context = context_limit(session.n_ctx, hp.max_position_embeddings);
  if (!prompt_fits(t_prompt, context)) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "voxtral run: input too long — %d audio tokens + %d prompt exceed the %d-token context (need %d "
        "incl. generation reserve). Shorten the audio (see zelcor_capabilities.max_audio_ms) or split it "
        "into segments.",
        n_audio, t_prompt - n_audio, context, t_prompt + kGenerationReserve);
    return ZELCOR_ERR_INPUT_TOO_LONG;
  }
  const bool instruct = has_instruction && params->task == ZELCOR_TASK_INSTRUCT;
  const int32_t gen = generation_budget(n_audio, context, t_prompt);
  const int32_t budget = decode_budget(instruct, n_audio, context, t_prompt);

  const auto decode_start = std::chrono::steady_clock::now();
  const SingleDecodeSetup setup = decode_setup(session, model, context, budget, gen);
  SingleDecodeOutcome outcome;
  if (int status =
          decode_single_sequence(setup, prompt.ids, prompt.prefix, session.audio.data(), n_audio, outcome))
    return status;
  session.decode_us = elapsed_us(decode_start);
  const int status = single_decode_status(outcome);
  publish_transcript(session, model, std::move(outcome.tokens), n_samples);
  return status;
}

}  // namespace zelcor::voxtral
