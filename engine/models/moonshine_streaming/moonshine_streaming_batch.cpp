#include "models/moonshine_streaming/moonshine_streaming_batch.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_runs.h"
#include "core/batch/batched_decode.h"
#include "core/encdec/enc_dec_batch.h"
#include "core/encdec/enc_dec_limits.h"
#include "core/encdec/enc_dec_text.h"
#include "models/moonshine_streaming/moonshine_streaming_cache.h"
#include "models/moonshine_streaming/moonshine_streaming_decode.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "models/moonshine_streaming/moonshine_streaming_run.h"
#include "models/moonshine_streaming/moonshine_streaming_utterance.h"

namespace zelcor::moonshine_streaming {
namespace {

constexpr const char* kCaller = "moonshine_streaming run_batch";

int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool aborted(zelcor_session& session) {
  if (session.abort_callback == nullptr || session.abort_callback(session.abort_user_data) == 0) return false;
  session.aborted = true;
  return true;
}

}  // namespace

int run_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
              const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<MoonshineStreamingSession&>(*base);
  const auto& model = static_cast<const MoonshineStreamingModel&>(*base->model);
  if (model.backend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const bool dumping = debug_dump_init();
  if (n == 1 || !enc_dec_fixed_step_path(model.primary_kind) || dumping) {
    return run_batch_serial(session, samples, n_samples, n, [&](const float* buffer, int32_t count) {
      return run(&session, buffer, count, params);
    });
  }

  const int64_t encode_start = now_us();
  std::vector<EncDecEncoded> encoded(static_cast<size_t>(n));
  std::vector<int> failures(static_cast<size_t>(n), ZELCOR_ERR_INVALID_ARGUMENT);
  for (int i = 0; i < n; ++i) {
    if (aborted(session)) return ZELCOR_ERR_ABORTED;
    if (samples[i] == nullptr || n_samples[i] < 1) continue;
    EncodedUtterance u;
    const int status = encode_utterance(session, model, samples[i], n_samples[i], false, kCaller, u);
    EncDecEncoded& e = encoded[static_cast<size_t>(i)];
    if (status == ZELCOR_ERR_INPUT_TOO_LONG) failures[static_cast<size_t>(i)] = status;
    if (status != ZELCOR_OK) continue;
    e.ok = true;
    e.encoded = std::move(u.adapted);
    e.T_enc = u.T_enc;
  }
  const int64_t encode_us = now_us() - encode_start;
  const int ok_count =
      static_cast<int>(std::count_if(encoded.begin(), encoded.end(), [](const auto& e) { return e.ok; }));
  if (ok_count == 0) {
    for (int i = 0; i < n; ++i)
      session.batch_results.push_back(status_item(failures[static_cast<size_t>(i)]));
    return ZELCOR_OK;
  }

  const int32_t cap = cache_positions(model.hp, n);
  EncDecDecodeSetup setup = decode_setup(session, model, kCaller, cap, true, false);
  setup.model_positions = cap;
  setup.flash = true;
  EncDecBatchOutcome out;
  const std::vector<int32_t> prompt = {model.hp.decoder_start_token_id};
  if (int status = enc_dec_decode_batch(setup, encoded, prompt, out)) return status;
  const int64_t decode_us = now_us() - out.decode_start_us;

  const int cut = static_cast<int>(
      std::count_if(out.reasons.begin(), out.reasons.end(), [](int32_t r) { return r == kDecodeCapped; }));
  if (cut > 0) {
    session.capped = true;
    log_printf(
        ZELCOR_LOG_WARN,
        "moonshine run_batch: %d of %d utterances truncated — decode reached the position cap (%d) before "
        "end-of-stream; those transcripts may be incomplete. This model is intended for short utterances. "
        "See zelcor_capabilities.max_audio_ms.",
        cut, n, cap);
  }
  for (int i = 0; i < n; ++i) {
    const size_t u = static_cast<size_t>(i);
    if (!encoded[u].ok) {
      session.batch_results.push_back(status_item(failures[u]));
      continue;
    }
    BatchItemResult item = decoded_batch_item(model.vocab, out.tokens[u], out.reasons[u]);
    item.encode_us = encode_us / ok_count;
    item.decode_us = decode_us / ok_count;
    session.batch_results.push_back(std::move(item));
  }
  if (env_flag("ZELCOR_PERF_DEBUG")) {
    log_printf(
        ZELCOR_LOG_DEBUG,
        "%s: n=%d T_enc_max=%d kv_window=%d (cap %d)\n  enc+adapter=%.1fms (serial x%d)  decode=%.1fms "
        "(batched)",
        kCaller, n, out.T_enc_max, out.kv_cap, cap, static_cast<double>(encode_us) / 1000.0, n,
        static_cast<double>(decode_us) / 1000.0);
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::moonshine_streaming
