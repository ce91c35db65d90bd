#include "parakeet/transducer_decode.h"

#include <algorithm>

namespace quorvel::onnx {

std::optional<std::int32_t> pick_token(std::span<const float> scores, std::size_t vocab_size) {
  const std::size_t used = std::min(scores.size(), vocab_size);
  if (used == 0) return std::nullopt;
  std::size_t best = 0;
  for (std::size_t i = 1; i < used; ++i) {
    // Not `>`: the last maximum wins, and a NaN best gives way to the next value.
    if (!(scores[best] > scores[i])) best = i;
  }
  return static_cast<std::int32_t>(best);
}

WrapResult<TransducerPath> transducer_greedy_decode(JointNetwork& joint, std::size_t frames, std::int32_t blank_id,
                                                    std::size_t vocab_size) {
  TransducerPath path;
  std::size_t frame = 0;
  std::size_t emitted = 0;
  while (frame < frames) {
    const std::int32_t target = path.ids.empty() ? blank_id : path.ids.back();
    auto scores = joint.score(frame, target);
    if (!scores) return scores.error();
    const std::int32_t token = pick_token(scores.value(), vocab_size).value_or(blank_id);
    if (token == blank_id) {
      emitted = 0;
      ++frame;
      continue;
    }
    joint.accept_states();
    path.ids.push_back(token);
    path.frames.push_back(frame);
    if (++emitted == kMaxSymbolsPerFrame) {
      emitted = 0;
      ++frame;
    }
  }
  return path;
}

}  // namespace quorvel::onnx
