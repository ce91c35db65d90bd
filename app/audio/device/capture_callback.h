#pragma once
// The stream's data callback: converts each buffer to mono f32 and writes it into the ring.
// Runs on the real-time thread: no locks, no allocation, no logging.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "audio/device/audio_ring.h"
#include "audio/device/capture_control.h"

namespace quorvel::audio {

inline float sample_to_f32(float x) noexcept { return x; }
inline float sample_to_f32(std::int16_t x) noexcept { return static_cast<float>(x) / 32768.0f; }
inline float sample_to_f32(std::int32_t x) noexcept { return static_cast<float>(x) * (1.0f / 2147483648.0f); }
inline float sample_to_f32(std::int8_t x) noexcept { return static_cast<float>(x) / 128.0f; }
inline float sample_to_f32(std::uint8_t x) noexcept { return (static_cast<float>(x) - 128.0f) / 128.0f; }

// Owned by the data callback.
struct CaptureState {
  bool pick = false;
  std::size_t channel = 0;
  AudioRingProducer producer;
  std::shared_ptr<CaptureControl> control;
  std::size_t channels = 1;
};

template <typename Sample>
void capture_callback(CaptureState& state, std::span<const Sample> buffer) noexcept {
  CaptureControl& control = *state.control;
  if (control.pause_requested.load(std::memory_order_acquire) && control.paused.load(std::memory_order_acquire)) {
    return;
  }
  const std::size_t n = state.channels;
  const std::size_t frames = buffer.size() / n;
  const std::size_t stored = std::min(frames, state.producer.free_slots());
  for (std::size_t frame = 0; frame < stored; ++frame) {
    const Sample* samples = buffer.data() + frame * n;
    float mono;
    if (n == 1) {
      mono = sample_to_f32(samples[0]);
    } else if (state.pick) {
      mono = sample_to_f32(samples[state.channel]);
    } else {
      float sum = 0.0f;
      for (std::size_t c = 0; c < n; ++c) sum += sample_to_f32(samples[c]);
      mono = sum / static_cast<float>(n);
    }
    state.producer.write(frame, mono);
  }
  state.producer.commit(stored);
  if (stored < frames) control.dropped_samples.fetch_add(frames - stored, std::memory_order_relaxed);
  if (control.pause_requested.load(std::memory_order_acquire)) control.paused.store(true, std::memory_order_release);
}

}  // namespace quorvel::audio
