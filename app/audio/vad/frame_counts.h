#pragma once

#include <cstddef>

namespace quorvel::audio {

// Whole frames of frame_samples samples (at 16 kHz) covering duration_ms, rounded up.
constexpr std::size_t frames_for_duration(std::size_t duration_ms, std::size_t frame_samples) {
  const std::size_t samples = duration_ms * 16'000;
  const std::size_t per_frame = 1'000 * frame_samples;
  return samples / per_frame + (samples % per_frame != 0 ? 1 : 0);
}

}  // namespace quorvel::audio
