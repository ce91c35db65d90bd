#pragma once
// In-memory device layer for tests: devices with scripted configurations and failures, capture
// streams whose buffers the test delivers by hand, and playback streams that a wait drains.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/device/device_layer.h"

namespace quorvel::audio {

class FakeAudioStream;
class FakeOutputStream;

class FakeAudioDevice final : public AudioDevice {
 public:
  struct Script {
    std::optional<std::string> name = {};                // none: name() fails
    std::optional<InputConfig> default_config = {};      // none: default_input_config() fails
    std::optional<std::vector<ConfigRange>> inputs = {}; // none: supported_input_configs() fails
    std::vector<ConfigRange> outputs = {};
    std::optional<std::string> build_error = {};         // build_input_stream() fails with it
    std::optional<std::string> play_error = {};          // play() fails with it
    std::optional<OutputConfig> default_output = {};     // none: default_output_config() fails
    std::optional<std::string> build_output_error = {};  // build_output_stream() fails with it
    bool output_stalls = false;                          // playback never ends: waits time out
  };

  explicit FakeAudioDevice(Script script) : script_(std::move(script)) {}

  std::string name() const override;
  InputConfig default_input_config() const override;
  std::vector<ConfigRange> supported_input_configs() const override;
  std::vector<ConfigRange> supported_output_configs() const override;
  OutputConfig default_output_config() const override;
  std::unique_ptr<AudioStream> build_input_stream(const StreamConfig& config, InputSampleFormat format,
                                                  InputDataCallback data, StreamErrorCallback error) override;
  std::unique_ptr<OutputStream> build_output_stream(const StreamConfig& config, OutputDataCallback data) override;

  int input_config_queries() const { return input_config_queries_; }
  // Every frame played on this device, interleaved, in order.
  const std::vector<float>& played() const { return played_; }
  const std::vector<StreamConfig>& output_streams() const { return output_streams_; }
  // The limits passed to wait_until_played, in order.
  const std::vector<std::chrono::milliseconds>& playback_waits() const { return playback_waits_; }
  // The last stream built and not yet destroyed, or null.
  FakeAudioStream* stream() const { return stream_; }
  Script& script() { return script_; }

 private:
  friend class FakeAudioStream;
  friend class FakeOutputStream;
  Script script_;
  mutable int input_config_queries_ = 0;
  FakeAudioStream* stream_ = nullptr;
  std::vector<float> played_;
  std::vector<StreamConfig> output_streams_;
  std::vector<std::chrono::milliseconds> playback_waits_;
};

class FakeAudioStream final : public AudioStream {
 public:
  FakeAudioStream(FakeAudioDevice& device, StreamConfig config, InputSampleFormat format, InputDataCallback data,
                  StreamErrorCallback error);
  ~FakeAudioStream() override;
  void play() override;

  const StreamConfig& config() const { return config_; }
  InputSampleFormat format() const { return format_; }
  bool playing() const { return playing_; }
  // Delivers one buffer of interleaved samples as the real-time thread would.
  template <typename Sample>
  void deliver(InputSampleFormat format, std::span<const Sample> samples) {
    data_(InputBuffer{format, samples.data(), samples.size()});
  }
  // Reports a stream error, such as the device vanishing.
  void fail(const std::string& message) { error_(message); }

 private:
  FakeAudioDevice& device_;
  StreamConfig config_;
  InputSampleFormat format_;
  InputDataCallback data_;
  StreamErrorCallback error_;
  bool playing_ = false;
};

// Pulls the data callback in small periods when waited on, unless the device stalls.
class FakeOutputStream final : public OutputStream {
 public:
  FakeOutputStream(FakeAudioDevice& device, StreamConfig config, OutputDataCallback data)
      : device_(device), config_(config), data_(std::move(data)) {}
  void play() override;
  bool wait_until_played(std::chrono::milliseconds limit) override;

 private:
  FakeAudioDevice& device_;
  StreamConfig config_;
  OutputDataCallback data_;
  bool playing_ = false;
};

class FakeAudioHost final : public AudioHost {
 public:
  std::vector<std::shared_ptr<FakeAudioDevice>> devices_in_order;
  std::shared_ptr<FakeAudioDevice> default_input;
  std::shared_ptr<FakeAudioDevice> default_output;
  std::optional<std::string> enumeration_error;

  DevicePtr default_input_device() override { return default_input; }
  DevicePtr default_output_device() override { return default_output; }
  std::vector<DevicePtr> devices() override;
};

}  // namespace quorvel::audio
