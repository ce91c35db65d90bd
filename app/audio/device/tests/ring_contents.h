#pragma once
// Reads out everything a ring holds, in order, across its wrap-around.
#include <vector>

#include "audio/device/audio_ring.h"

namespace quorvel::audio {

inline std::vector<float> drain(AudioRingConsumer& consumer) {
  auto [first, second] = consumer.peek(consumer.capacity());
  std::vector<float> out(first.begin(), first.end());
  out.insert(out.end(), second.begin(), second.end());
  consumer.advance(out.size());
  return out;
}

}  // namespace quorvel::audio
