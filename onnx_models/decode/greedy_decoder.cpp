#include "decode/greedy_decoder.h"

#include <limits>

#include "core/log.h"

namespace quorvel::onnx {

namespace {
constexpr core::log::Logger kGreedyLog{"zelcor_wrap::decode::greedy"};
}  // namespace

std::optional<std::int64_t> GreedyDecoder::greedy_step(std::span<const float> scores) {
  // The search starts below every value, so a NaN never wins and an empty row gives 0.
  std::int64_t best = 0;
  float best_score = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < scores.size(); ++i) {
    if (scores[i] > best_score) {
      best = static_cast<std::int64_t>(i);
      best_score = scores[i];
    }
  }
  if (best == eos_id_) return std::nullopt;
  if (static_cast<std::uint64_t>(best) == last_token_) {
    ++repeat_count_;
    if (repeat_count_ > max_repeats_) {
      kGreedyLog.warn("Greedy decode: token {} repeated {} consecutive times, stopping", best, repeat_count_);
      return std::nullopt;
    }
  } else {
    repeat_count_ = 1;
  }
  last_token_ = static_cast<std::uint64_t>(best);
  return best;
}

}  // namespace quorvel::onnx
