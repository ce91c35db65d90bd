#include "models/granite_speech5_ctc/granite5_ctc_features.h"

#include <algorithm>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor::granite5_ctc {

int compute_granite5_features(const MelFrontend& frontend, const Granite5CtcHParams& hp, const float* samples,
                              int64_t n_samples, int n_threads, std::vector<float>& features, int32_t& T) {
  if (samples == nullptr || n_samples < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  const int64_t hop = hp.hop_length;
  const int64_t stack = hp.stack_factor;
  int64_t frames = n_samples / hop;
  if (frames < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  frames = stack * ((frames + stack - 1) / stack);

  // The front end gives F frames only when the audio reaches past hop x (F - 1) samples.
  std::vector<float> padded;
  const float* audio = samples;
  uint64_t count = static_cast<uint64_t>(n_samples);
  if (hop * (frames - 1) >= n_samples) {
    padded.assign(static_cast<size_t>(hop * (frames - 1) + 1), 0.0f);
    std::copy_n(samples, n_samples, padded.begin());
    audio = padded.data();
    count = padded.size();
  }

  std::vector<float> mel;
  int32_t rows = 0;
  int32_t columns = 0;
  if (int status =
          frontend.compute(audio, count, mel, rows, columns, n_threads, static_cast<int32_t>(frames)))
    return status;
  if (rows != hp.num_mels || columns != frames) {
    log_printf(ZELCOR_LOG_ERROR, "granite5_ctc: frontend produced [%d, %d], expected [%d, %d]", rows, columns,
               hp.num_mels, static_cast<int>(frames));
    return ZELCOR_ERR_GGUF_LOAD;
  }

  const size_t mels = static_cast<size_t>(hp.num_mels);
  const size_t F = static_cast<size_t>(frames);
  std::vector<float> delta;
  if (hp.deltas) {
    delta.resize(mels * F);
    for (size_t m = 0; m < mels; ++m) {
      const float* x = mel.data() + m * F;
      for (size_t t = 0; t < F; ++t)
        delta[m * F + t] = (x[std::min(t + 1, F - 1)] - x[t > 0 ? t - 1 : 0]) * 0.5f;
    }
  }
  const size_t per_frame = hp.deltas ? 2 * mels : mels;
  const size_t width = static_cast<size_t>(stack) * per_frame;
  if (width != static_cast<size_t>(hp.input_dim)) {
    log_printf(ZELCOR_LOG_ERROR, "granite5_ctc: stacked width %d != encoder input_dim %d",
               static_cast<int>(width), hp.input_dim);
    return ZELCOR_ERR_GGUF_LOAD;
  }

  const size_t rows_out = F / static_cast<size_t>(stack);
  features.assign(rows_out * width, 0.0f);
  for (size_t j = 0; j < rows_out; ++j) {
    float* row = features.data() + j * width;
    for (size_t k = 0; k < static_cast<size_t>(stack); ++k) {
      const size_t t = j * static_cast<size_t>(stack) + k;
      float* slot = row + k * per_frame;
      for (size_t m = 0; m < mels; ++m) slot[m] = mel[m * F + t];
      if (hp.deltas)
        for (size_t m = 0; m < mels; ++m) slot[mels + m] = delta[m * F + t];
    }
  }
  T = static_cast<int32_t>(rows_out);
  return ZELCOR_OK;
}

}  // namespace zelcor::granite5_ctc
