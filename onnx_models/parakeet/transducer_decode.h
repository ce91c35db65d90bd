#pragma once

// Greedy transducer decoding: one joint step per decision, at most ten symbols per frame.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "frame/wrap_error.h"

namespace quorvel::onnx {

inline constexpr std::size_t kMaxSymbolsPerFrame = 10;

// The prediction-and-joint network of one utterance, with its decoder states.
class JointNetwork {
 public:
  virtual ~JointNetwork() = default;
  // The joint scores of encoder frame `frame` after `target`; the output states are kept aside.
  virtual WrapResult<std::vector<float>> score(std::size_t frame, std::int32_t target) = 0;
  // The states kept aside by the last `score` become the current ones.
  virtual void accept_states() = 0;
};

struct TransducerPath {
  std::vector<std::int32_t> ids;
  std::vector<std::size_t> frames;
};

// The index of the largest of the first `vocab_size` scores, the last one on ties; none when
// there are no scores.
std::optional<std::int32_t> pick_token(std::span<const float> scores, std::size_t vocab_size);

// The first step feeds `blank_id` as target; a blank advances the frame and keeps the states.
WrapResult<TransducerPath> transducer_greedy_decode(JointNetwork& joint, std::size_t frames, std::int32_t blank_id,
                                                    std::size_t vocab_size);

}  // namespace quorvel::onnx
