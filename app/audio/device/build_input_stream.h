#pragma once
// Opens a device as a running capture stream that writes mono f32 at the device rate into a
// new AudioRing of two seconds.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>

#include "audio/device/audio_ring.h"
#include "audio/device/capture_control.h"
#include "audio/device/device_layer.h"
#include "audio/device/input_config_cache.h"

namespace quorvel::audio {

// what(): "Failed to fetch preferred config: {}", "Unsupported sample format: {}",
// "Failed to build input stream: {}" or "Failed to start microphone stream: {}".
class InputStreamError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BuiltInputStream {
  std::unique_ptr<AudioStream> stream;
  std::uint32_t sample_rate = 0;
  AudioRingConsumer consumer;
};

// The returned stream is already playing. Throws InputStreamError.
BuiltInputStream build_input_stream(AudioDevice& device, InputConfigCache& cache,
                                    std::optional<std::size_t> selected_channel,
                                    std::shared_ptr<CaptureControl> control,
                                    std::shared_ptr<std::atomic<bool>> stream_error);

}  // namespace quorvel::audio
