#include "features/lfr.h"

#include <algorithm>

#include <fmt/format.h>

namespace quorvel::onnx {

WrapResult<FeatureMatrix> apply_lfr(const FeatureMatrix& features, std::int64_t window, std::int64_t shift) {
  if (window < 1 || shift < 1) {
    return WrapError::config(
        fmt::format("invalid LFR parameters: window {} and shift {} must both be at least 1", window, shift));
  }
  const auto m = static_cast<std::size_t>(window);
  const auto n = static_cast<std::size_t>(shift);
  FeatureMatrix result{0, m * features.columns, {}};
  if (features.rows < m) return result;
  result.rows = (features.rows - m) / n + 1;
  result.values.reserve(result.rows * result.columns);
  for (std::size_t i = 0; i < result.rows; ++i) {
    const auto first = features.values.begin() + static_cast<std::ptrdiff_t>(i * n * features.columns);
    result.values.insert(result.values.end(), first, first + static_cast<std::ptrdiff_t>(result.columns));
  }
  return result;
}

std::optional<WrapError> apply_cmvn(FeatureMatrix& features, std::span<const float> neg_mean,
                                    std::span<const float> inv_stddev) {
  if (neg_mean.size() < features.columns || inv_stddev.size() < features.columns) {
    return WrapError::config(
        fmt::format("CMVN vectors of {} and {} values are shorter than the feature width {}", neg_mean.size(),
                    inv_stddev.size(), features.columns));
  }
  for (std::size_t row = 0; row < features.rows; ++row) {
    float* values = features.values.data() + row * features.columns;
    for (std::size_t j = 0; j < features.columns; ++j) values[j] = (values[j] + neg_mean[j]) * inv_stddev[j];
  }
  return std::nullopt;
}

}  // namespace quorvel::onnx
