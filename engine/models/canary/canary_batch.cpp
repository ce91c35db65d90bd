#include "models/canary/canary_batch.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_runs.h"
#include "core/batch/batched_decode.h"
#include "core/batch/parallel_for.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_batch.h"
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

struct Utterance {
  std::vector<float> mel;
  int32_t frames = 0;
  int status = ZELCOR_ERR_INVALID_ARGUMENT;
};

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

BatchItemResult status_item(int status) {
  BatchItemResult item;
  item.status = status;
  return item;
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

  // Features of every utterance in parallel, one thread each.
  std::vector<Utterance> utts(static_cast<size_t>(n));
  const int64_t mel_start = now_us();
  const int threads = session.n_threads >= 1 ? session.n_threads : std::min(8, hardware_threads());
  parallel_for(n, threads, [&](int i) {
    Utterance& u = utts[static_cast<size_t>(i)];
    if (samples[i] == nullptr || n_samples[i] < 1) return false;
    int32_t mels = 0;
    if (model.frontend->compute(samples[i], static_cast<uint64_t>(n_samples[i]), u.mel, mels, u.frames, 1,
                                0) != 0 ||
        u.frames < 1)
      return false;
    u.status = ZELCOR_OK;
    return true;
  });
  const int64_t mel_us = now_us() - mel_start;

  std::vector<EncDecEncoded> encoded(static_cast<size_t>(n));
  int64_t encode_us = 0;
  const int32_t limit = model.hp.pos_emb_max_len;
  for (int i = 0; i < n; ++i) {
    if (session.abort_callback != nullptr && session.abort_callback(session.abort_user_data) != 0) {
      session.aborted = true;
      return ZELCOR_ERR_ABORTED;
    }
    Utterance& u = utts[static_cast<size_t>(i)];
    if (u.status != ZELCOR_OK) continue;
    const int32_t frames = enc_dec_subsampled_frames(u.frames, model.hp.subsampling_factor);
    if (limit > 0 && frames > limit) {
      log_printf(ZELCOR_LOG_ERROR,
                 "canary run_batch: utterance %d too long — %d encoder frames exceed the %d the model "
                 "supports (~%.0f "
                 "s max). See zelcor_capabilities.max_audio_ms.",
                 i, frames, limit, static_cast<double>(model.caps.max_audio_ms) / 1000.0);
      u.status = ZELCOR_ERR_INPUT_TOO_LONG;
      continue;
    }
    EncDecEncoded& e = encoded[static_cast<size_t>(i)];
    if (canary_encode_to_host(session, model, u.mel, u.frames, e.encoded, e.T_enc,
                              "canary encode_one_to_host", &encode_us) != ZELCOR_OK) {
      u.status = ZELCOR_ERR_INVALID_ARGUMENT;
      continue;
    }
    e.ok = true;
  }
  const int ok_count =
      static_cast<int>(std::count_if(encoded.begin(), encoded.end(), [](const auto& e) { return e.ok; }));
  if (ok_count == 0) {
    for (const Utterance& u : utts) session.batch_results.push_back(status_item(u.status));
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
      session.batch_results.push_back(status_item(utts[u].status));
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
