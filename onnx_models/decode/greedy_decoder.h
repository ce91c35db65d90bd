#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace quorvel::onnx {

// One autoregressive step at a time: the best token of a score row, stopping at end of text or
// when one token repeats more than `max_repeats` times in a row.
class GreedyDecoder {
 public:
  GreedyDecoder(std::int64_t eos_id, std::uint32_t max_repeats) : eos_id_(eos_id), max_repeats_(max_repeats) {}

  // The next token, or none to stop.
  std::optional<std::int64_t> greedy_step(std::span<const float> scores);

 private:
  std::int64_t eos_id_;
  std::uint32_t max_repeats_;
  std::uint64_t last_token_ = ~std::uint64_t{0};
  std::uint32_t repeat_count_ = 0;
};

}  // namespace quorvel::onnx
