#include "models/granite_speech/granite_speech_features.h"

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor::granite {

int stack_mel_frames(const MelFrontend& frontend, const float* samples, int64_t n_samples, int n_threads,
                     std::vector<float>& stacked, int32_t& frames) {
  if (samples == nullptr || n_samples < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  std::vector<float> mel;
  int32_t n_mels = 0, n_frames = 0;
  if (int status =
          frontend.compute(samples, static_cast<uint64_t>(n_samples), mel, n_mels, n_frames, n_threads, 0))
    return status;
  n_frames -= n_frames % 2;
  if (n_frames < 2 || n_mels < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  const size_t stride = mel.size() / static_cast<size_t>(n_mels);
  if (stride < static_cast<size_t>(n_frames)) {
    log_printf(ZELCOR_LOG_ERROR, "granite: mel buffer stride (%d) < expected frames (%d)",
               static_cast<int>(stride), n_frames);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const size_t mels = static_cast<size_t>(n_mels), pairs = static_cast<size_t>(n_frames / 2);
  stacked.assign(pairs * 2 * mels, 0.0f);
  for (size_t i = 0; i < pairs; ++i)
    for (size_t half = 0; half < 2; ++half)
      for (size_t m = 0; m < mels; ++m) stacked[(2 * i + half) * mels + m] = mel[m * stride + 2 * i + half];
  frames = static_cast<int32_t>(pairs);
  return ZELCOR_OK;
}

}  // namespace zelcor::granite
