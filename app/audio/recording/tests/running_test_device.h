#pragma once
// An in-memory microphone that behaves like a running device: once its stream plays, a
// callback thread delivers the samples the test queues and empty buffers otherwise (so the
// recorder's pause handshake is always answered). It counts the streams it opened, can fail the
// next openings and can report a stream error (the device vanishing).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/device/device_layer.h"

namespace quorvel::audio::testing {

class RunningTestDevice final : public AudioDevice, public std::enable_shared_from_this<RunningTestDevice> {
 public:
  explicit RunningTestDevice(std::string name, std::uint16_t channels = 1) : name_(std::move(name)), channels_(channels) {}

  std::string name() const override { return name_; }
  InputConfig default_input_config() const override;
  std::vector<ConfigRange> supported_input_configs() const override;
  std::vector<ConfigRange> supported_output_configs() const override { return {}; }
  OutputConfig default_output_config() const override { throw DeviceError("no output"); }
  std::unique_ptr<AudioStream> build_input_stream(const StreamConfig& config, InputSampleFormat format,
                                                  InputDataCallback data, StreamErrorCallback error) override;
  std::unique_ptr<OutputStream> build_output_stream(const StreamConfig&, OutputDataCallback) override {
    throw DeviceError("no output");
  }

  // Mono samples for the running stream (each repeated on every channel).
  void queue(const std::vector<float>& samples);
  // While nothing is queued, each device period delivers one sample of `value` (none: nothing).
  void prime(std::optional<float> value);
  // The next `count` openings fail with `text`; a negative count fails every opening.
  void fail_openings(int count, std::string text);
  // The running stream reports an error, as when the device is unplugged.
  void vanish();
  // Blocks until every queued sample has been delivered to the stream.
  void wait_until_delivered();
  // While held, openings wait (a hung audio server).
  void hold_openings(bool held);

  int streams_opened() const;
  // How often the device was asked for its configurations (default and supported).
  int config_queries() const { return config_queries_.load(); }
  bool stream_running() const;
  // The channel count the last stream was opened with.
  std::uint16_t last_stream_channels() const;

 private:
  class Stream;
  friend class Stream;
  // The next queued chunk, empty when nothing is queued.
  std::vector<float> next_chunk();
  void chunk_delivered();

  std::string name_;
  std::uint16_t channels_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<float> queued_;
  bool in_flight_ = false;
  std::optional<float> primer_;
  bool held_ = false;
  int failures_left_ = 0;
  std::string failure_text_;
  int opened_ = 0;
  std::uint16_t last_channels_ = 0;
  Stream* running_ = nullptr;
  mutable std::atomic<int> config_queries_{0};
};

// A host over test devices, in order, with a default input and an optional enumeration failure.
class TestAudioHost final : public AudioHost {
 public:
  std::vector<std::shared_ptr<RunningTestDevice>> inputs;
  std::shared_ptr<RunningTestDevice> default_input;
  std::vector<DevicePtr> outputs;
  std::optional<std::string> enumeration_error;

  DevicePtr default_input_device() override;
  DevicePtr default_output_device() override { return outputs.empty() ? nullptr : outputs.front(); }
  std::vector<DevicePtr> devices() override;
  int enumerations() const { return enumerations_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<int> enumerations_{0};
};

}  // namespace quorvel::audio::testing
