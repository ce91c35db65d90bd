#include "decode/ctc_decode.h"

#include <limits>

#include <fmt/format.h>

namespace quorvel::onnx {

WrapResult<std::vector<CtcResult>> ctc_greedy_decode(const ScoreTensor& scores,
                                                     std::span<const std::int64_t> frame_counts,
                                                     std::int64_t blank_id) {
  if (scores.values.size() < scores.batch * scores.frames * scores.classes) {
    return WrapError::inference(fmt::format("score tensor holds {} values, its shape needs {}", scores.values.size(),
                                            scores.batch * scores.frames * scores.classes));
  }
  if (scores.batch > frame_counts.size()) {
    return WrapError::inference(
        fmt::format("{} batch items but only {} frame counts", scores.batch, frame_counts.size()));
  }
  std::vector<CtcResult> results;
  for (std::size_t b = 0; b < scores.batch; ++b) {
    const std::int64_t count = frame_counts[b];
    if (count < 0 || static_cast<std::uint64_t>(count) > scores.frames) {
      return WrapError::inference(fmt::format("frame count {} exceeds the {} frames of the scores", count, scores.frames));
    }
    CtcResult result;
    std::int64_t previous = -1;
    for (std::int64_t t = 0; t < count; ++t) {
      const float* row = scores.values.data() + (b * scores.frames + static_cast<std::size_t>(t)) * scores.classes;
      std::int64_t best = 0;
      float best_score = -std::numeric_limits<float>::infinity();
      for (std::size_t c = 0; c < scores.classes; ++c) {
        if (row[c] > best_score) best_score = row[c], best = static_cast<std::int64_t>(c);
      }
      if (best != blank_id && best != previous) {
        result.tokens.push_back(best);
        result.timesteps.push_back(static_cast<std::int32_t>(t));
      }
      previous = best;
    }
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace quorvel::onnx
