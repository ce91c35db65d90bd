#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

namespace quorvel::audio {

// Interleaved f32 samples of a sound.
struct DecodedSound {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::vector<float> samples;

  std::size_t frames() const { return channels ? samples.size() / channels : 0; }
  std::chrono::milliseconds duration() const {
    return std::chrono::milliseconds(sample_rate ? frames() * 1000 / sample_rate : 0);
  }
};

}  // namespace quorvel::audio
