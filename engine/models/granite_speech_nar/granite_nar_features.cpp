#include "models/granite_speech_nar/granite_nar_features.h"

#include "core/api/log.h"
#include "core/frontend/mel_frontend.h"
#include "zelcor.h"

namespace zelcor::granite_nar {

int stack_mel_frames(const MelFrontend& frontend, const float* samples, int64_t n_samples, int32_t n_threads,
                     std::vector<float>& out, int32_t& n_frames) {
  n_frames = 0;
  if (samples == nullptr || n_samples < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  std::vector<float> mel;
  int32_t n_mels = 0, frames = 0;
  if (const int32_t status =
          frontend.compute(samples, static_cast<uint64_t>(n_samples), mel, n_mels, frames, n_threads, 0))
    return status;
  frames -= frames % 2;
  if (frames < 2 || n_mels < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  const auto stride = static_cast<int64_t>(mel.size() / static_cast<size_t>(n_mels));
  if (stride < frames) {
    log_printf(ZELCOR_LOG_ERROR, "granite_nar: mel buffer stride (%d) < expected frames (%d)",
               static_cast<int>(stride), frames);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const int32_t t_rows = frames / 2;
  out.assign(static_cast<size_t>(t_rows) * 2 * n_mels, 0.0f);
  for (int32_t t = 0; t < t_rows; ++t) {
    float* row = out.data() + static_cast<size_t>(t) * 2 * n_mels;
    for (int32_t m = 0; m < n_mels; ++m) {
      row[m] = mel[static_cast<size_t>(m * stride + 2 * t)];
      row[n_mels + m] = mel[static_cast<size_t>(m * stride + 2 * t + 1)];
    }
  }
  n_frames = t_rows;
  return ZELCOR_OK;
}

}  // namespace zelcor::granite_nar
