#include "models/canary/canary_run.h"

#include <chrono>
#include <string>

#include "core/api/log.h"
#include "core/backend/run_thread_pool.h"
#include "core/backend/tensor_dump.h"
#include "core/encdec/enc_dec_decode.h"
#include "core/encdec/enc_dec_limits.h"
#include "core/encdec/enc_dec_session.h"
#include "models/canary/canary_encode.h"
#include "models/canary/canary_model.h"
#include "models/canary/canary_prompt.h"
#include "models/canary/canary_setup.h"

namespace zelcor::canary {
namespace {

constexpr const char* kCaller = "canary run";

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

const char* prefix_of(const zelcor_run_params* params) {
  return params != nullptr ? params->prefix : nullptr;
}

bool keeps_special(const zelcor_run_params* params) { return params != nullptr && params->keep_special_tags; }

}  // namespace

std::string canary_text(const CanaryModel& model, const std::vector<int32_t>& tokens, bool keep_special) {
  std::vector<int32_t> kept;
  for (int32_t t : tokens) {
    if (keep_special || !model.vocab.is_special(t)) kept.push_back(t);
  }
  std::string text = model.vocab.decode(kept.data(), static_cast<int64_t>(kept.size()));
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

void publish_canary_text(CanarySession& session, const CanaryModel& model, std::span<const int32_t> prefix,
                         const std::vector<int32_t>& tokens, bool keep_special) {
  if (tokens.empty()) return;
  const std::string text = canary_text(model, tokens, keep_special);
  std::vector<int32_t> raw(prefix.begin(), prefix.end());
  raw.insert(raw.end(), tokens.begin(), tokens.end());
  session.raw_text = model.vocab.decode(raw.data(), static_cast<int64_t>(raw.size()));
  SegmentResult segment;
  segment.text = text;
  session.segments.push_back(segment);
  session.full_text = text;
  session.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  session.has_result = true;
}

int validate_canary_request(zelcor_session* base, const zelcor_run_params* params) {
  if (base == nullptr || params == nullptr || base->model == nullptr || params->prefix == nullptr)
    return ZELCOR_OK;
  const auto& model = static_cast<const CanaryModel&>(*base->model);
  if (model.hp.prompt_format != "canary2") return ZELCOR_OK;
  const CanaryRequest request = canary_request(params);
  std::vector<int32_t> prefix;
  if (int status = encode_prefix(model, params->prefix, request.output_language(), prefix)) return status;
  const int32_t needed = canary2_prompt_length(model, prefix.size());
  const int32_t n_ctx = enc_dec_n_ctx(base->n_ctx, model.hp.max_position);
  if (needed <= n_ctx) return ZELCOR_OK;
  log_canary_prompt_too_long(needed, n_ctx);
  return ZELCOR_ERR_INVALID_ARGUMENT;
}

int run_canary(zelcor_session* base, const float* samples, int n_samples, const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<CanarySession&>(*base);
  const auto& model = static_cast<const CanaryModel&>(*base->model);
  if (model.backend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (session.abort_callback != nullptr && session.abort_callback(session.abort_user_data) != 0) {
    session.aborted = true;
    return ZELCOR_ERR_ABORTED;
  }
  debug_dump_init();
  if (model.frontend == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "canary run: model has no MelFrontend");
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }

  const auto mel_start = now_us();
  int32_t mels = 0, frames = 0;
  const int32_t fe =
      model.frontend->compute(samples, static_cast<uint64_t>(n_samples), session.mel, mels, frames, 0, 0);
  if (fe != 0) {
    log_printf(ZELCOR_LOG_ERROR, "canary run: MelFrontend::compute failed (%s)",
               zelcor_status_string(static_cast<zelcor_status>(fe)));
    return fe;
  }
  session.mel_us = now_us() - mel_start;

  const int32_t limit = model.hp.pos_emb_max_len;
  const int32_t subsampled = enc_dec_subsampled_frames(frames, model.hp.subsampling_factor);
  if (limit > 0 && subsampled > limit) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "canary run: input too long — %d encoder frames exceed the %d the model supports (~%.0f s max). See "
        "zelcor_capabilities.max_audio_ms.",
        subsampled, limit, static_cast<double>(model.caps.max_audio_ms) / 1000.0);
    return ZELCOR_ERR_INPUT_TOO_LONG;
  }

  // One pool of CPU workers for every graph of the run, the per-token steps above all.
  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  const RunThreadPool pool(session.scratch_sched, session.n_threads);
  int32_t t_enc = 0;
  if (int status = canary_encode_to_host(session, model, session.mel, frames, session.encoded, t_enc, kCaller,
                                         &session.encode_us))
    return status;

  CanaryRequest request = canary_request(params);
  if (int status = resolve_canary_languages(model, true, request)) return status;
  std::vector<int32_t> prefix;
  if (model.hp.prompt_format == "canary2") {
    if (int status = encode_prefix(model, prefix_of(params), request.output_language(), prefix))
      return status;
  }
  const std::vector<int32_t> prompt = build_canary_prompt(model, request, prefix);
  if (prompt.empty()) {
    log_printf(ZELCOR_LOG_ERROR, "canary run: failed to build prompt for format='%s'",
               model.hp.prompt_format.c_str());
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const int32_t n_ctx = enc_dec_n_ctx(session.n_ctx, model.hp.max_position);
  if (static_cast<int32_t>(prompt.size()) > n_ctx) {
    log_canary_prompt_too_long(static_cast<int32_t>(prompt.size()), n_ctx);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }

  const EncDecDecodeSetup setup = canary_decode_setup(session, model, kCaller);
  EncDecDecodeOutcome out;
  const int status = enc_dec_decode_single(setup, session.encoded, t_enc, prompt, out);
  if (out.decoding) {
    session.decode_us = now_us() - out.decode_start_us;
    publish_canary_text(session, model, prefix, out.tokens, keeps_special(params));
  }
  if (status != ZELCOR_OK) return status;
  return enc_dec_decode_status(out);
}

}  // namespace zelcor::canary
