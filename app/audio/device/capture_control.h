#pragma once
// State shared between the microphone worker and the capture callback.
#include <atomic>
#include <cstdint>

namespace quorvel::audio {

struct CaptureControl {
  // Mono samples that did not fit into the ring.
  std::atomic<std::uint64_t> dropped_samples{0};
  // Set by the worker to stop the callback storing samples.
  std::atomic<bool> pause_requested{false};
  // Set by the callback to acknowledge pause_requested.
  std::atomic<bool> paused{false};
};

}  // namespace quorvel::audio
