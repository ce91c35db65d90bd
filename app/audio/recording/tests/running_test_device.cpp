#include "running_test_device.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace quorvel::audio::testing {

constexpr std::size_t kChunk = 480;

class RunningTestDevice::Stream final : public AudioStream {
 public:
  Stream(std::shared_ptr<RunningTestDevice> device, std::uint16_t channels, InputDataCallback data,
         StreamErrorCallback error)
      : device_(std::move(device)), channels_(channels), data_(std::move(data)), error_(std::move(error)) {}
  ~Stream() override {
    running_ = false;
    if (thread_.joinable()) thread_.join();
    std::lock_guard lock(device_->mutex_);
    if (device_->running_ == this) device_->running_ = nullptr;
  }

  void play() override {
    running_ = true;
    thread_ = std::thread([this] { deliver_until_stopped(); });
  }

  void report_error() { error_("the device was unplugged"); }

 private:
  void deliver_until_stopped() {
    std::vector<float> interleaved;
    while (running_) {
      const std::vector<float> chunk = device_->next_chunk();
      interleaved.clear();
      for (float sample : chunk) interleaved.insert(interleaved.end(), channels_, sample);
      data_(InputBuffer{InputSampleFormat::F32, interleaved.data(), interleaved.size()});
      device_->chunk_delivered();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // a device period
    }
  }

  std::shared_ptr<RunningTestDevice> device_;
  std::uint16_t channels_;
  InputDataCallback data_;
  StreamErrorCallback error_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

InputConfig RunningTestDevice::default_input_config() const {
  ++config_queries_;
  return InputConfig{16'000, channels_, InputSampleFormat::F32, std::nullopt};
}

std::vector<ConfigRange> RunningTestDevice::supported_input_configs() const {
  ++config_queries_;
  return {ConfigRange{16'000, 16'000, channels_, InputSampleFormat::F32, std::nullopt}};
}

std::unique_ptr<AudioStream> RunningTestDevice::build_input_stream(const StreamConfig& config, InputSampleFormat,
                                                                   InputDataCallback data, StreamErrorCallback error) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !held_; });
  if (failures_left_ != 0) {
    if (failures_left_ > 0) --failures_left_;
    throw DeviceError(failure_text_);
  }
  ++opened_;
  last_channels_ = config.channels;
  auto stream = std::make_unique<Stream>(shared_from_this(), config.channels, std::move(data), std::move(error));
  running_ = stream.get();
  return stream;
}

void RunningTestDevice::queue(const std::vector<float>& samples) {
  std::lock_guard lock(mutex_);
  queued_.insert(queued_.end(), samples.begin(), samples.end());
}

void RunningTestDevice::prime(std::optional<float> value) {
  std::lock_guard lock(mutex_);
  primer_ = value;
}

void RunningTestDevice::fail_openings(int count, std::string text) {
  std::lock_guard lock(mutex_);
  failures_left_ = count;
  failure_text_ = std::move(text);
}

void RunningTestDevice::vanish() {
  std::lock_guard lock(mutex_);
  if (running_) running_->report_error();
}

int RunningTestDevice::streams_opened() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

bool RunningTestDevice::stream_running() const {
  std::lock_guard lock(mutex_);
  return running_ != nullptr;
}

std::uint16_t RunningTestDevice::last_stream_channels() const {
  std::lock_guard lock(mutex_);
  return last_channels_;
}

std::vector<float> RunningTestDevice::next_chunk() {
  std::lock_guard lock(mutex_);
  const std::size_t n = std::min(kChunk, queued_.size());
  std::vector<float> chunk(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
  queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
  in_flight_ = n > 0;
  if (n == 0 && primer_) chunk.push_back(*primer_);
  return chunk;
}

void RunningTestDevice::chunk_delivered() {
  {
    std::lock_guard lock(mutex_);
    in_flight_ = false;
  }
  changed_.notify_all();
}

void RunningTestDevice::wait_until_delivered() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return queued_.empty() && !in_flight_; });
}

void RunningTestDevice::hold_openings(bool held) {
  {
    std::lock_guard lock(mutex_);
    held_ = held;
  }
  changed_.notify_all();
}

DevicePtr TestAudioHost::default_input_device() {
  std::lock_guard lock(mutex_);
  return default_input;
}

std::vector<DevicePtr> TestAudioHost::devices() {
  std::lock_guard lock(mutex_);
  ++enumerations_;
  if (enumeration_error) throw DeviceError(*enumeration_error);
  std::vector<DevicePtr> all(inputs.begin(), inputs.end());
  all.insert(all.end(), outputs.begin(), outputs.end());
  return all;
}

}  // namespace quorvel::audio::testing
