#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "frame/wrap_error.h"

namespace quorvel::onnx {

struct CtcResult {
  std::vector<std::int64_t> tokens;
  std::vector<std::int32_t> timesteps;
  bool operator==(const CtcResult&) const = default;
};

// Scores of shape [batch, frames, classes], row-major.
struct ScoreTensor {
  std::span<const float> values;
  std::size_t batch = 0;
  std::size_t frames = 0;
  std::size_t classes = 0;
};

// Greedy CTC: the best class of each of the first `frame_counts[b]` frames, dropping blanks and
// repeats of the previous frame's class. A count past the tensor, a batch larger than the counts
// or a tensor smaller than its shape is an `Inference` error.
WrapResult<std::vector<CtcResult>> ctc_greedy_decode(const ScoreTensor& scores,
                                                     std::span<const std::int64_t> frame_counts,
                                                     std::int64_t blank_id);

}  // namespace quorvel::onnx
