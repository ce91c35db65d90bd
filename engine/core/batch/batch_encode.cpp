#include "core/batch/batch_encode.h"

#include <chrono>

#include "core/backend/tensor_dump.h"
#include "core/batch/batch_runs.h"
#include "core/batch/parallel_for.h"
#include "core/model/session.h"
#include "zelcor.h"

namespace zelcor {
namespace {

using Clock = std::chrono::steady_clock;

int64_t elapsed_us(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

}  // namespace

int run_batch_encode(zelcor_session& session, const float* const* samples, const int* counts, int n,
                     const BatchEncodeHooks& hooks) {
  if (samples == nullptr || counts == nullptr || n < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  debug_dump_init();

  const auto mel_start = Clock::now();
  std::vector<std::vector<float>> features(static_cast<size_t>(n));
  std::vector<int32_t> frames(static_cast<size_t>(n), 0);
  const bool all_features = parallel_for(n, hooks.feature_workers, [&](int i) {
    const size_t item = static_cast<size_t>(i);
    if (samples[i] == nullptr || counts[i] < 1) return false;
    return hooks.features(i, samples[i], counts[i], features[item], frames[item]) && frames[item] > 0;
  });
  const int64_t mel_us = elapsed_us(mel_start);

  if (!all_features) {
    features.clear();
    return run_batch_serial(session, samples, counts, n, [&](const float* buffer, int32_t count) {
      return hooks.single_run(buffer, count);
    });
  }

  for (int i = 0; i < n; ++i) {
    if (hooks.before_encode) hooks.before_encode(i, counts[i]);
  }
  BatchEncodeOutput out;
  if (int status = hooks.encode(features, frames, out)) return status;
  return run_batch_items(session, n, out.first, out.stride, out.encode_us, mel_us, hooks.decode);
}

}  // namespace zelcor
