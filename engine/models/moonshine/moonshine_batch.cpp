#include "models/moonshine/moonshine_batch.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "core/api/log.h"
#include "core/backend/env_switches.h"
#include "core/backend/run_thread_pool.h"
#include "core/backend/tensor_dump.h"
#include "core/batch/batch_runs.h"
#include "core/batch/batched_decode.h"
#include "core/encdec/enc_dec_batch.h"
#include "core/encdec/enc_dec_limits.h"
#include "core/encdec/enc_dec_session.h"
#include "core/encdec/enc_dec_text.h"
#include "models/moonshine/moonshine_decode.h"
#include "models/moonshine/moonshine_encode.h"
#include "models/moonshine/moonshine_model.h"
#include "models/moonshine/moonshine_run.h"

namespace zelcor::moonshine {
namespace {

constexpr const char* kCaller = "moonshine run_batch";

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

int run_moonshine_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
                        const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<MoonshineSession&>(*base);
  const auto& model = static_cast<const MoonshineModel&>(*base->model);
  if (model.backend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  const bool dumping = debug_dump_init();
  if (n == 1 || !enc_dec_fixed_step_path(model.primary_kind) || dumping) {
    return run_batch_serial(session, samples, n_samples, n, [&](const float* buffer, int32_t count) {
      return run_moonshine(&session, buffer, count, params);
    });
  }

  if (int status = ensure_scheduler(session, model, kCaller)) return status;
  const RunThreadPool pool(session.scratch_sched, session.n_threads);
  std::vector<EncDecEncoded> encoded(static_cast<size_t>(n));
  int64_t encode_us = 0;
  for (int i = 0; i < n; ++i) {
    if (aborted(session)) return ZELCOR_ERR_ABORTED;
    EncDecEncoded& e = encoded[static_cast<size_t>(i)];
    if (samples[i] == nullptr || n_samples[i] < 1) continue;
    e.ok = moonshine_encode_to_host(session, model, samples[i], n_samples[i], e.encoded, e.T_enc,
                                    "moonshine encode", &encode_us) == ZELCOR_OK &&
           e.T_enc > 0;
  }
  const int ok_count =
      static_cast<int>(std::count_if(encoded.begin(), encoded.end(), [](const auto& e) { return e.ok; }));
  if (ok_count == 0) {
    for (int i = 0; i < n; ++i) {
      BatchItemResult item;
      item.status = ZELCOR_ERR_INVALID_ARGUMENT;
      session.batch_results.push_back(item);
    }
    return ZELCOR_OK;
  }

  EncDecDecodeSetup setup = moonshine_decode_setup(session, model, kCaller);
  setup.flash = true;
  EncDecBatchOutcome out;
  const std::vector<int32_t> prompt = {model.hp.decoder_start_token_id};
  if (int status = enc_dec_decode_batch(setup, encoded, prompt, out)) return status;
  const int64_t decode_us = now_us() - out.decode_start_us;

  const int cut = static_cast<int>(std::count_if(out.reasons.begin(), out.reasons.end(), [](int32_t r) {
    return r == kDecodeCapped || r == kDecodeRepetition;
  }));
  if (cut > 0) {
    session.capped = true;
    log_printf(
        ZELCOR_LOG_WARN,
        "%s: %d of %d utterances truncated — decode reached the position cap (%d) or began repeating before "
        "end-of-stream; those transcripts may be incomplete. This model is intended for short utterances. "
        "See "
        "zelcor_capabilities.max_audio_ms.",
        kCaller, cut, n, model.hp.max_position_embeddings);
  }
  for (int i = 0; i < n; ++i) {
    const size_t u = static_cast<size_t>(i);
    if (!encoded[u].ok) {
      BatchItemResult item;
      item.status = ZELCOR_ERR_INVALID_ARGUMENT;
      session.batch_results.push_back(item);
      continue;
    }
    BatchItemResult item = decoded_batch_item(model.vocab, out.tokens[u], out.reasons[u]);
    item.encode_us = encode_us / ok_count;
    item.decode_us = decode_us / ok_count;
    session.batch_results.push_back(std::move(item));
  }
  if (env_flag("ZELCOR_PERF_DEBUG")) {
    log_printf(ZELCOR_LOG_DEBUG,
               "%s: n=%d T_enc_max=%d max_n_kv=%d\n  enc=%.1fms (serial x%d)  decode=%.1fms (batched)",
               kCaller, n, out.T_enc_max, out.kv_cap, static_cast<double>(encode_us) / 1000.0, n,
               static_cast<double>(decode_us) / 1000.0);
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::moonshine
