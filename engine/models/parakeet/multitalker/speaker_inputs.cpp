#include "models/parakeet/multitalker/speaker_inputs.h"

#include <algorithm>

namespace zelcor::parakeet {
namespace {

// An exact 0 becomes the fill; any other value stays when the frame is active and becomes 0 otherwise.
float masked(float v, bool active, float fill) {
  if (v == 0.0f) return fill;
  return active ? v : 0.0f;
}

}  // namespace

void mask_features_by_activity(std::vector<float>& mel, int32_t n_mels, int32_t frames, int32_t subsampling,
                               std::span<const float> activity, float threshold, float fill) {
  const int32_t s = std::max(subsampling, 1);
  for (int32_t j = 0; j < frames; ++j) {
    const auto e = static_cast<size_t>(j / s);
    const bool active = e < activity.size() && activity[e] > threshold;
    for (int32_t r = 0; r < n_mels; ++r) {
      float& v = mel[static_cast<size_t>(r) * static_cast<size_t>(frames) + static_cast<size_t>(j)];
      v = masked(v, active, fill);
    }
  }
}

void mask_chunk_features(std::vector<float>& chunk, int32_t n_mels, int32_t width, int32_t cache,
                         int32_t subsampling, std::span<const float> activity, int32_t first, float threshold,
                         float fill) {
  const int32_t s = std::max(subsampling, 1);
  for (int32_t c = 0; c < width; ++c) {
    const int64_t frame = c >= cache ? int64_t{first} + (c - cache) / s : -1;
    const bool active = frame >= 0 && frame < static_cast<int64_t>(activity.size()) &&
                        activity[static_cast<size_t>(frame)] > threshold;
    for (int32_t r = 0; r < n_mels; ++r) {
      float& v = chunk[static_cast<size_t>(r) * static_cast<size_t>(width) + static_cast<size_t>(c)];
      v = masked(v, active, fill);
    }
  }
}

std::vector<int32_t> selection_within(std::span<const int32_t> selection, int32_t frames) {
  std::vector<int32_t> kept;
  for (int32_t e : selection) {
    if (e >= 0 && e < frames) kept.push_back(e);
  }
  return kept;
}

std::vector<float> fill_speaker_mask(std::span<const float> list, float fill, int32_t frames,
                                     std::span<const int32_t> selection) {
  const size_t n = static_cast<size_t>(std::max(frames, 0));
  std::vector<float> mask(n, fill);
  const size_t count = std::min(list.size(), n);
  std::copy(list.end() - static_cast<ptrdiff_t>(count), list.end(), mask.end() - static_cast<ptrdiff_t>(count));
  if (selection.empty()) return mask;
  std::vector<float> picked;
  picked.reserve(selection.size());
  for (int32_t e : selection) picked.push_back(e >= 0 && static_cast<size_t>(e) < n ? mask[static_cast<size_t>(e)] : fill);
  return picked;
}

}  // namespace zelcor::parakeet
