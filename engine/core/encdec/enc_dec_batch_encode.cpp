#include "core/encdec/enc_dec_batch_encode.h"

#include <algorithm>
#include <chrono>

#include "core/api/log.h"
#include "core/batch/parallel_for.h"
#include "core/batch/thread_rules.h"
#include "core/encdec/enc_dec_limits.h"
#include "core/frontend/mel_frontend.h"
#include "core/model/session.h"
#include "zelcor.h"

namespace zelcor {
namespace {

int64_t steady_now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int enc_dec_encode_batch(zelcor_session& session, const EncDecBatchEncoding& encoding,
                         const float* const* samples, const int* n_samples, int n, EncDecBatchEncoded& out) {
  const auto count = static_cast<size_t>(n > 0 ? n : 0);
  std::vector<std::vector<float>> mels(count);
  std::vector<int32_t> frames(count, 0);
  out.utterances.assign(count, {});
  out.statuses.assign(count, ZELCOR_ERR_INVALID_ARGUMENT);
  out.ok_count = 0;
  out.encode_us = 0;

  // Features of every utterance in parallel, one thread each.
  const int64_t mel_start = steady_now_us();
  const int threads = session.n_threads >= 1 ? session.n_threads : std::min(8, hardware_threads());
  parallel_for(n, threads, [&](int i) {
    const auto u = static_cast<size_t>(i);
    if (samples[i] == nullptr || n_samples[i] < 1) return false;
    int32_t mel_bands = 0;
    if (encoding.frontend->compute(samples[i], static_cast<uint64_t>(n_samples[i]), mels[u], mel_bands,
                                   frames[u], 1, 0) != 0 ||
        frames[u] < 1)
      return false;
    out.statuses[u] = ZELCOR_OK;
    return true;
  });
  out.mel_us = steady_now_us() - mel_start;

  for (int i = 0; i < n; ++i) {
    if (abort_requested(session)) return ZELCOR_ERR_ABORTED;
    const auto u = static_cast<size_t>(i);
    if (out.statuses[u] != ZELCOR_OK) continue;
    const int32_t subsampled = enc_dec_subsampled_frames(frames[u], encoding.subsampling_factor);
    if (encoding.max_frames > 0 && subsampled > encoding.max_frames) {
      log_printf(
          ZELCOR_LOG_ERROR,
          "%s: utterance %d too long — %d encoder frames exceed the %d the model supports (~%.0f s max). "
          "See zelcor_capabilities.max_audio_ms.",
          encoding.caller, i, subsampled, encoding.max_frames,
          static_cast<double>(encoding.max_audio_ms) / 1000.0);
      out.statuses[u] = ZELCOR_ERR_INPUT_TOO_LONG;
      continue;
    }
    EncDecEncoded& e = out.utterances[u];
    if (encoding.encode(mels[u], frames[u], e, &out.encode_us) != ZELCOR_OK) {
      out.statuses[u] = ZELCOR_ERR_INVALID_ARGUMENT;
      continue;
    }
    e.ok = true;
    ++out.ok_count;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
