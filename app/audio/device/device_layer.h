#pragma once
// The audio device layer: hosts enumerate devices, devices report configurations and build
// capture and playback streams. PulseAudioHost and PortAudioHost are the real ones (see
// make_audio_host), FakeAudioHost the in-memory one for tests.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/device/input_config.h"

namespace quorvel::audio {

// Any failure of the device layer; what() is the layer's error text.
class DeviceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One delivered buffer of interleaved samples of `format`.
struct InputBuffer {
  InputSampleFormat format = InputSampleFormat::F32;
  const void* data = nullptr;
  std::size_t samples = 0;
};

// Called on the real-time thread for every buffer.
using InputDataCallback = std::function<void(const InputBuffer&)>;
// Called for any stream error, including the device vanishing.
using StreamErrorCallback = std::function<void(const std::string&)>;
// Called on the playback thread to fill up to `frames` interleaved f32 frames at `out`; returns
// the frames written. Fewer than asked ends the sound: nothing more is asked for.
using OutputDataCallback = std::function<std::size_t(float* out, std::size_t frames)>;

// A built stream; destroying it stops and releases it.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Throws DeviceError.
  virtual void play() = 0;
};

class OutputStream : public AudioStream {
 public:
  // Waits until every frame the data callback supplied has been played, at most `limit`:
  // false when the limit passed first. Throws DeviceError when the stream failed.
  virtual bool wait_until_played(std::chrono::milliseconds limit) = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  // Each query throws DeviceError on failure.
  virtual std::string name() const = 0;
  virtual InputConfig default_input_config() const = 0;
  virtual std::vector<ConfigRange> supported_input_configs() const = 0;
  virtual std::vector<ConfigRange> supported_output_configs() const = 0;
  virtual OutputConfig default_output_config() const = 0;
  virtual std::unique_ptr<AudioStream> build_input_stream(const StreamConfig& config, InputSampleFormat format,
                                                          InputDataCallback data, StreamErrorCallback error) = 0;
  // Plays f32 samples; the layer converts them to the device's own format.
  virtual std::unique_ptr<OutputStream> build_output_stream(const StreamConfig& config, OutputDataCallback data) = 0;
};

using DevicePtr = std::shared_ptr<AudioDevice>;

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Null when there is no default device of that direction.
  virtual DevicePtr default_input_device() = 0;
  virtual DevicePtr default_output_device() = 0;
  // All devices in the system's order; throws DeviceError when they cannot be enumerated.
  virtual std::vector<DevicePtr> devices() = 0;
};

}  // namespace quorvel::audio
