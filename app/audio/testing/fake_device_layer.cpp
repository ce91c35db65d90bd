#include "audio/testing/fake_device_layer.h"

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

OutputConfig FakeAudioDevice::default_output_config() const {
  if (!script_.default_output) throw DeviceError("no default output config");
  return *script_.default_output;
}

std::unique_ptr<OutputStream> FakeAudioDevice::build_output_stream(const StreamConfig& config,
                                                                   OutputDataCallback data) {
  if (script_.build_output_error) throw DeviceError(*script_.build_output_error);
  output_streams_.push_back(config);
  return std::make_unique<FakeOutputStream>(*this, config, std::move(data));
}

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

void FakeOutputStream::play() {
  if (device_.script_.play_error) throw DeviceError(*device_.script_.play_error);
  playing_ = true;
}

bool FakeOutputStream::wait_until_played(std::chrono::milliseconds limit) {
  device_.playback_waits_.push_back(limit);
  if (!playing_ || device_.script_.output_stalls) return false;
  constexpr std::size_t period = 256;
  std::vector<float> buffer(period * config_.channels);
  for (;;) {
    const std::size_t frames = data_(buffer.data(), period);
    device_.played_.insert(device_.played_.end(), buffer.begin(),
                           buffer.begin() + static_cast<std::ptrdiff_t>(frames * config_.channels));
    if (frames < period) return true;
  }
}

std::vector<DevicePtr> FakeAudioHost::devices() {
  if (enumeration_error) throw DeviceError(*enumeration_error);
  return {devices_in_order.begin(), devices_in_order.end()};
}

}  // namespace quorvel::audio
