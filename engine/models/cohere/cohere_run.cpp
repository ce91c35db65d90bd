#include "models/cohere/cohere_run.h"

#include <chrono>
#include <string>

#include "core/api/log.h"
#include "core/backend/run_thread_pool.h"
#include "core/backend/tensor_dump.h"
#include "core/encdec/enc_dec_decode.h"
#include "core/encdec/enc_dec_limits.h"
#include "core/encdec/enc_dec_session.h"
#include "core/encdec/enc_dec_text.h"
#include "models/cohere/cohere_encode.h"
#include "models/cohere/cohere_model.h"
#include "models/cohere/cohere_prompt.h"

namespace zelcor::cohere {
namespace {

constexpr const char* kCaller = "cohere run";

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void publish_cohere_text(CohereSession& session, const CohereModel& model, const std::vector<int32_t>& tokens,
                         int64_t decode_start_us) {
  session.decode_us = now_us() - decode_start_us;
  publish_decoded_text(session, model.vocab, tokens);
}

int run_cohere(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<CohereSession&>(*base);
  const auto& model = static_cast<const CohereModel&>(*base->model);
  if (model.backend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (session.abort_callback != nullptr && session.abort_callback(session.abort_user_data) != 0) {
    session.aborted = true;
    return ZELCOR_ERR_ABORTED;
  }
  debug_dump_init();
  if (model.frontend == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "cohere run: model has no MelFrontend (load skipped?)");
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }

  const auto mel_start = now_us();
  int32_t mels = 0, frames = 0;
  const int32_t fe = model.frontend->compute(samples, static_cast<uint64_t>(n_samples), session.mel, mels, frames, 0, 0);
  if (fe != 0) {
    log_printf(ZELCOR_LOG_ERROR, "cohere run: MelFrontend::compute failed (%s)",
               zelcor_status_string(static_cast<zelcor_status>(fe)));
    return fe;
  }
  session.mel_us = now_us() - mel_start;

  const int32_t limit = model.hp.pos_emb_max_len;
  const int32_t subsampled = enc_dec_subsampled_frames(frames, model.hp.subsampling_factor);
  if (limit > 0 && subsampled > limit) {
    log_printf(ZELCOR_LOG_ERROR,
               "cohere run: input too long — %d encoder frames exceed the %d the model supports (~%.0f s max). See "
               "zelcor_capabilities.max_audio_ms.",
               subsampled, limit, static_cast<double>(model.caps.max_audio_ms) / 1000.0);
    return ZELCOR_ERR_INPUT_TOO_LONG;
  }

  // One pool of CPU workers for every graph of the run, the per-token steps above all.
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  const RunThreadPool pool(session.scratch_sched, session.n_threads);
  int32_t t_enc = 0;
  if (int status = cohere_encode_to_host(session, model, session.mel, frames, session.encoded, t_enc, kCaller,
                                         &session.encode_us))
    return status;

  std::vector<int32_t> prompt;
  std::string missing;
  if (!cohere_prompt_ids(model.vocab, params != nullptr ? params->language : nullptr, prompt, missing)) {
    log_printf(ZELCOR_LOG_ERROR, "cohere run: unknown prompt token '%s'", missing.c_str());
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }

  EncDecDecodeSetup setup;
  setup.session = &session;
  setup.model = &model;
  setup.decoder = model.decoder.get();
  setup.cache = &session.cache;
  setup.caller = kCaller;
  setup.model_positions = model.hp.max_seq_len;
  setup.frame_ms = model.frame_ms;
  setup.eos = model.vocab.eos_id;
  setup.kv_type = enc_dec_kv_type(session.kv_cache_type);
  setup.flash = session.decoder_flash;
  setup.fixed_step_path = enc_dec_fixed_step_path(model.primary_kind);
  EncDecDecodeOutcome out;
  const int status = enc_dec_decode_single(setup, session.encoded, t_enc, prompt, out);
  if (out.decoding) publish_cohere_text(session, model, out.tokens, out.decode_start_us);
  if (status != ZELCOR_OK) return status;
  return enc_dec_decode_status(out);
}

}  // namespace zelcor::cohere
