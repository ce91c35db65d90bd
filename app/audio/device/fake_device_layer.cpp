#include "audio/device/fake_device_layer.h"

#include <utility>

namespace quorvel::audio {

std::string FakeAudioDevice::name() const {
  if (!script_.name) throw DeviceError("device name unavailable");
  return *script_.name;
}

InputConfig FakeAudioDevice::default_input_config() const {
  if (!script_.default_config) throw DeviceError("no default input config");
  return *script_.default_config;
}

std::vector<ConfigRange> FakeAudioDevice::supported_input_configs() const {
  ++input_config_queries_;
  if (!script_.inputs) throw DeviceError("input configs unavailable");
  return *script_.inputs;
}

std::vector<ConfigRange> FakeAudioDevice::supported_output_configs() const { return script_.outputs; }

std::unique_ptr<AudioStream> FakeAudioDevice::build_input_stream(const StreamConfig& config, InputSampleFormat format,
                                                                 InputDataCallback data, StreamErrorCallback error) {
  if (script_.build_error) throw DeviceError(*script_.build_error);
  return std::make_unique<FakeAudioStream>(*this, config, format, std::move(data), std::move(error));
}

FakeAudioStream::FakeAudioStream(FakeAudioDevice& device, StreamConfig config, InputSampleFormat format,
                                 InputDataCallback data, StreamErrorCallback error)
    : device_(device), config_(config), format_(format), data_(std::move(data)), error_(std::move(error)) {
  device_.stream_ = this;
}

FakeAudioStream::~FakeAudioStream() {
  if (device_.stream_ == this) device_.stream_ = nullptr;
}

void FakeAudioStream::play() {
  if (device_.script_.play_error) throw DeviceError(*device_.script_.play_error);
  playing_ = true;
}

std::vector<DevicePtr> FakeAudioHost::devices() {
  if (enumeration_error) throw DeviceError(*enumeration_error);
  return {devices_in_order.begin(), devices_in_order.end()};
}

}  // namespace quorvel::audio
