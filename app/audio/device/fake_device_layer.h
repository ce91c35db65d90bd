#pragma once
// In-memory device layer for tests: devices with scripted configurations and failures, and
// streams whose buffers the test delivers by hand.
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

class FakeAudioDevice final : public AudioDevice {
 public:
  struct Script {
    std::optional<std::string> name = {};                // none: name() fails
    std::optional<InputConfig> default_config = {};      // none: default_input_config() fails
    std::optional<std::vector<ConfigRange>> inputs = {}; // none: supported_input_configs() fails
    std::vector<ConfigRange> outputs = {};
    std::optional<std::string> build_error = {};         // build_input_stream() fails with it
    std::optional<std::string> play_error = {};          // play() fails with it
  };

  explicit FakeAudioDevice(Script script) : script_(std::move(script)) {}

  std::string name() const override;
  InputConfig default_input_config() const override;
  std::vector<ConfigRange> supported_input_configs() const override;
  std::vector<ConfigRange> supported_output_configs() const override;
  std::unique_ptr<AudioStream> build_input_stream(const StreamConfig& config, InputSampleFormat format,
                                                  InputDataCallback data, StreamErrorCallback error) override;

  int input_config_queries() const { return input_config_queries_; }
  // The last stream built and not yet destroyed, or null.
  FakeAudioStream* stream() const { return stream_; }
  Script& script() { return script_; }

 private:
  friend class FakeAudioStream;
  Script script_;
  mutable int input_config_queries_ = 0;
  FakeAudioStream* stream_ = nullptr;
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
