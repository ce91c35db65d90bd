#include "models/parakeet/parakeet_batch.h"

#include <algorithm>
#include <vector>

#include "core/api/log.h"
#include "core/batch/batch_encode.h"
#include "core/batch/batch_packing.h"
#include "core/batch/thread_rules.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/parakeet_run.h"

namespace zelcor::parakeet {

int run_parakeet_batch(zelcor_session* base, const float* const* samples, const int* n_samples, int n,
                       const zelcor_run_params* params) {
  if (base == nullptr || samples == nullptr || n_samples == nullptr || n < 1 || base->model == nullptr)
    return ZELCOR_ERR_INVALID_ARGUMENT;
  auto& session = static_cast<ParakeetSession&>(*base);
  const auto& model = static_cast<const ParakeetModel&>(*base->model);
  if (model.backend == nullptr || model.frontend == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (params != nullptr && params->diarize != 0 && model.diarizer != nullptr)
    log_printf(ZELCOR_LOG_WARN,
               "parakeet: diarize=ON is not yet supported in zelcor_run_batch; utterances are decoded single-speaker "
               "(use zelcor_run for multitalker)");

  const int threads = session.n_threads >= 1 ? session.n_threads : std::min(8, hardware_threads());
  std::vector<int32_t> lengths;
  int32_t width = 0, frames = 0;
  BatchEncodeHooks hooks;
  hooks.feature_workers = std::min(n, threads);
  hooks.features = [&](int, const float* buffer, int count, std::vector<float>& features, int32_t& t) {
    if (buffer == nullptr || count < 1) return false;
    int32_t mels = 0;
    return model.frontend->compute(buffer, static_cast<uint64_t>(count), features, mels, t, 1, 0) == 0 && t > 0;
  };
  hooks.single_run = [&](const float* buffer, int count) { return run_parakeet(base, buffer, count, params); };
  hooks.encode = [&](std::span<const std::vector<float>> features, std::span<const int32_t> mel_frames,
                     BatchEncodeOutput& out) {
    const int32_t t_max = *std::max_element(mel_frames.begin(), mel_frames.end());
    pack_batch_features(session.mel, features, mel_frames, model.hp.num_mels, t_max);
    if (int status = encode_to_host(session, model, mel_frames, params, "parakeet run_batch", lengths, width, frames))
      return status;
    out.first = session.encoded.data();
    out.stride = static_cast<int64_t>(width) * frames;
    out.encode_us = session.encode_us;
    return static_cast<int>(ZELCOR_OK);
  };
  hooks.decode = [&](int index, const float* rows) {
    return decode_and_fill(session, model, params, rows, lengths[static_cast<size_t>(index)], width);
  };
  return run_batch_encode(session, samples, n_samples, n, hooks);
}

}  // namespace zelcor::parakeet
