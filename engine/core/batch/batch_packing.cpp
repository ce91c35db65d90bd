#include "core/batch/batch_packing.h"

#include <ggml-backend.h>

#include <algorithm>

namespace zelcor {
namespace {

void set_frame_mask(ggml_tensor* tensor, std::span<const int32_t> frames, int T, int n, float valid, float padded) {
  if (tensor == nullptr) return;
  std::vector<float> mask(static_cast<size_t>(n) * static_cast<size_t>(T));
  for (int i = 0; i < n; ++i) {
    for (int t = 0; t < T; ++t) mask[static_cast<size_t>(i) * T + t] = t < frames[static_cast<size_t>(i)] ? valid : padded;
  }
  ggml_backend_tensor_set(tensor, mask.data(), 0, mask.size() * sizeof(float));
}

}  // namespace

void pack_batch_features(std::vector<float>& out, std::span<const std::vector<float>> features,
                         std::span<const int32_t> frames, int rows, int T) {
  const size_t n = features.size();
  out.assign(n * static_cast<size_t>(rows) * static_cast<size_t>(T), 0.0f);
  for (size_t i = 0; i < n; ++i) {
    const size_t count = static_cast<size_t>(std::clamp(frames[i], 0, T));
    const size_t stride = static_cast<size_t>(std::max(frames[i], 0));
    for (size_t r = 0; r < static_cast<size_t>(rows); ++r) {
      const float* src = features[i].data() + r * stride;
      std::copy_n(src, count, out.begin() + static_cast<std::ptrdiff_t>((i * rows + r) * T));
    }
  }
}

void set_additive_pad_mask(ggml_tensor* tensor, std::span<const int32_t> frames, int T, int n) {
  set_frame_mask(tensor, frames, T, n, 0.0f, -1e30f);
}

void set_valid_frame_mask(ggml_tensor* tensor, std::span<const int32_t> frames, int T, int n) {
  set_frame_mask(tensor, frames, T, n, 1.0f, 0.0f);
}

}  // namespace zelcor
