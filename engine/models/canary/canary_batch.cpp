#include "models/canary/canary_batch.h"

#include <chrono>
#include <vector>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_runs.h"
#include "core/batch/batched_decode.h"
#include "core/encdec/enc_dec_batch.h"
#include "core/encdec/enc_dec_batch_encode.h"
#include "core/encdec/enc_dec_limits.h"
#include "models/canary/canary_encode.h"
#include "models/canary/canary_model.h"
#include "models/canary/canary_prompt.h"
#include "models/canary/canary_run.h"
#include "models/canary/canary_setup.h"

namespace zelcor::canary {
namespace {

constexpr const char* kCaller = "canary run_batch";

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int serial(CanarySession& session, const float* const* samples, const int* counts, int n,
           const zelcor_run_params* params) {
  return run_batch_serial(session, samples, counts, n, [&](const float* buffer, int32_t count) {
    return run_canary(&session, buffer, count, params);
  });
}

bool has_prefix(const CanaryModel& model, const zelcor_run_params* params) {
  return model.hp.prompt_format == "canary2" && params != nullptr && params->prefix != nullptr &&
         params->prefix[0] != '\0';
}

BatchItemResult decoded_item(const CanaryModel& model, const std::vector<int32_t>& tokens, int32_t reason,
                             bool keep_special) {
  BatchItemResult item;
  item.raw_text = model.vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size()));
  item.full_text = canary_text(model, tokens, keep_special);
  if (!tokens.empty()) {
    SegmentResult segment;
    segment.text = item.full_text;
    item.segments.push_back(segment);
  }
  item.timestamp_kind = ZELCOR_TIMESTAMPS_NONE;
  item.has_result = !tokens.empty();
  item.status = reason == kDecodeRepetition ? ZELCOR_ERR_REPETITION
                : reason == kDecodeCapped   ? ZELCOR_ERR_OUTPUT_TRUNCATED
                                            : ZELCOR_OK;
  return item;
}

}  // namespace

int run_canary_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
                     const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<CanarySession&>(*base);
  const auto& model = static_cast<const CanaryModel&>(*base->model);
  if (model.backend == nullptr || model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  CanaryRequest request = canary_request(params);
  if (int status = resolve_canary_languages(model, false, request)) return status;
  const bool gpu = enc_dec_fixed_step_path(model.primary_kind);
  const bool dumping = debug_dump_init();
  if (n == 1 || !gpu || !session.decoder_flash || dumping || has_prefix(model, params))
    return serial(session, samples, n_samples, n, params);

  const std::vector<int32_t> prompt = build_canary_prompt(model, request, {});
  if (prompt.empty()) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (static_cast<int32_t>(prompt.size()) > enc_dec_n_ctx(session.n_ctx, model.hp.max_position))
    return serial(session, samples, n_samples, n, params);

  EncDecBatchEncoding encoding;
  encoding.frontend = model.frontend.get();
  encoding.subsampling_factor = model.hp.subsampling_factor;
  encoding.max_frames = model.hp.pos_emb_max_len;
  encoding.max_audio_ms = model.caps.max_audio_ms;
  encoding.caller = kCaller;
  encoding.encode = [&](const std::vector<float>& mel, int32_t frames, EncDecEncoded& e, int64_t* encode_us) {
    return canary_encode_to_host(session, model, mel, frames, e.encoded, e.T_enc, "canary encode_one_to_host",
                                 encode_us);
  };
  EncDecBatchEncoded batch;
  if (int status = enc_dec_encode_batch(session, encoding, samples, n_samples, n, batch)) return status;
  const std::vector<EncDecEncoded>& encoded = batch.utterances;
  const int ok_count = batch.ok_count;
  const int64_t mel_us = batch.mel_us, encode_us = batch.encode_us;
  if (ok_count == 0) {
    for (int status : batch.statuses) session.batch_results.push_back(status_item(status));
    return ZELCOR_OK;
  }

  const EncDecDecodeSetup setup = canary_decode_setup(session, model, kCaller);
  EncDecBatchOutcome out;
  if (int status = enc_dec_decode_batch(setup, encoded, prompt, out)) return status;
  const int64_t decode_us = now_us() - out.decode_start_us;

  const bool keep_special = params != nullptr && params->keep_special_tags;
  for (int i = 0; i < n; ++i) {
    const auto u = static_cast<size_t>(i);
    if (!encoded[u].ok) {
      session.batch_results.push_back(status_item(batch.statuses[u]));
      continue;
    }
    BatchItemResult item = decoded_item(model, out.tokens[u], out.reasons[u], keep_special);
    if (item.status != ZELCOR_OK) session.capped = true;
    item.mel_us = mel_us / ok_count;
    item.encode_us = encode_us / ok_count;
    item.decode_us = decode_us / ok_count;
    session.batch_results.push_back(std::move(item));
  }
  if (env_flag("ZELCOR_PERF_DEBUG")) {
    log_printf(ZELCOR_LOG_DEBUG,
               "canary run_batch: n=%d T_enc_max=%d kv_cap=%d prompt=%d\n  mel=%.1fms (parallel)  enc=%.1fms "
               "(serial x%d)  decode=%.1fms (batched)",
               n, out.T_enc_max, out.kv_cap, static_cast<int>(prompt.size()),
               static_cast<double>(mel_us) / 1000.0, static_cast<double>(encode_us) / 1000.0, n,
               static_cast<double>(decode_us) / 1000.0);
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::canary
