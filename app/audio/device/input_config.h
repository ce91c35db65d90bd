#pragma once
// Stream configurations: the one a stream is built with and the ranges a device reports.
#include <cstdint>
#include <optional>

#include "audio/device/input_sample_format.h"

namespace quorvel::audio {

struct BufferSizeRange {
  std::uint32_t min_frames = 0;
  std::uint32_t max_frames = 0;
  bool operator==(const BufferSizeRange&) const = default;
};

struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  InputSampleFormat sample_format = InputSampleFormat::F32;
  // Carried along; streams are always built with the device's default buffer size.
  std::optional<BufferSizeRange> buffer_size;
  bool operator==(const InputConfig&) const = default;
};

// One supported configuration range of a device (input or output).
struct ConfigRange {
  std::uint32_t min_sample_rate = 0;
  std::uint32_t max_sample_rate = 0;
  std::uint16_t channels = 0;
  InputSampleFormat sample_format = InputSampleFormat::F32;
  std::optional<BufferSizeRange> buffer_size;
};

// A device's default playback configuration.
struct OutputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  InputSampleFormat sample_format = InputSampleFormat::F32;
  bool operator==(const OutputConfig&) const = default;
};

// What a stream is opened with.
struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
};

}  // namespace quorvel::audio
