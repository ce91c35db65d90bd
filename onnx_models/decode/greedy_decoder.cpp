#include "decode/greedy_decoder.h"

#include "core/log.h"

namespace quorvel::onnx {

namespace {
constexpr core::log::Logger kLog{"zelcor_wrap::decode::greedy"};
}  // namespace

std::optional<std::int64_t> GreedyDecoder::greedy_step(std::span<const float> scores) {
  std::int64_t best = 0;
  for (std::size_t i = 1; i < scores.size(); ++i) {
    if (scores[i] > scores[static_cast<std::size_t>(best)]) best = static_cast<std::int64_t>(i);
  }
  if (best == eos_id_) return std::nullopt;
  if (static_cast<std::uint64_t>(best) == last_token_) {
    ++repeat_count_;
    if (repeat_count_ > max_repeats_) {
      kLog.warn("Greedy decode: token {} repeated {} consecutive times, stopping", best, repeat_count_);
      return std::nullopt;
    }
  } else {
    repeat_count_ = 1;
  }
  last_token_ = static_cast<std::uint64_t>(best);
  return best;
}

}  // namespace quorvel::onnx
