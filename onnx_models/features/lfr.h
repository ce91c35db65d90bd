#pragma once

// Low-frame-rate stacking and mean/variance normalisation of SenseVoice features.

#include <cstdint>
#include <optional>
#include <span>

#include "features/feature_matrix.h"
#include "frame/wrap_error.h"

namespace quorvel::onnx {

// Row i concatenates input rows i·shift … i·shift + window - 1; frames after the last whole
// window are dropped. A window or shift below 1 is `Config`.
WrapResult<FeatureMatrix> apply_lfr(const FeatureMatrix& features, std::int64_t window, std::int64_t shift);

// x = (x + neg_mean[j]) · inv_stddev[j] for every column j; vectors shorter than a row are
// `Config` and leave the matrix as it was.
std::optional<WrapError> apply_cmvn(FeatureMatrix& features, std::span<const float> neg_mean,
                                    std::span<const float> inv_stddev);

}  // namespace quorvel::onnx
