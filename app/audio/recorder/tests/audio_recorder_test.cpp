// Opening, closing and the errors of an AudioRecorder.
#include "audio/recorder/audio_recorder.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/log_capture.h"
#include "recorder_test_support.h"

namespace quorvel::audio {
namespace {

using core::log::CapturingSink;
using core::log::Level;
using core::log::ScopedSink;
using testing::mono_device;
using testing::patient_timings;

std::shared_ptr<FakeAudioHost> host_with(std::shared_ptr<FakeAudioDevice> device) {
  auto host = std::make_shared<FakeAudioHost>();
  host->default_input = std::move(device);
  return host;
}

template <typename Call>
RecorderError error_of(Call call) {
  try {
    call();
  } catch (const RecorderError& error) {
    return error;
  }
  ADD_FAILURE() << "no RecorderError";
  return RecorderError(RecorderErrorKind::Other, "");
}

// A device in front of a fake one whose stream opening can hang or fail outside the device
// layer's errors; it tells when the stream it opened is gone.
class GatedDevice final : public AudioDevice {
 public:
  explicit GatedDevice(std::shared_ptr<FakeAudioDevice> inner, bool gate_closed)
      : inner_(std::move(inner)), open_(!gate_closed) {}

  std::string name() const override { return inner_->name(); }
  InputConfig default_input_config() const override { return inner_->default_input_config(); }
  std::vector<ConfigRange> supported_input_configs() const override {
    return inner_->supported_input_configs();
  }
  std::vector<ConfigRange> supported_output_configs() const override {
    return inner_->supported_output_configs();
  }
  OutputConfig default_output_config() const override { return inner_->default_output_config(); }
  std::unique_ptr<OutputStream> build_output_stream(const StreamConfig& config,
                                                    OutputDataCallback data) override {
    return inner_->build_output_stream(config, std::move(data));
  }
  std::unique_ptr<AudioStream> build_input_stream(const StreamConfig& config, InputSampleFormat format,
                                                  InputDataCallback data,
                                                  StreamErrorCallback error) override {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return open_; });
    if (fault_) throw std::runtime_error("not a device error");
    return std::make_unique<Watched>(
        inner_->build_input_stream(config, format, std::move(data), std::move(error)), *this);
  }

  void open_gate() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  void fail_outside_the_layer() { fault_ = true; }
  void wait_until_stream_released() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return released_; });
  }

 private:
  class Watched final : public AudioStream {
   public:
    Watched(std::unique_ptr<AudioStream> inner, GatedDevice& owner)
        : inner_(std::move(inner)), owner_(owner) {}
    ~Watched() override {
      inner_.reset();
      std::lock_guard lock(owner_.mutex_);
      owner_.released_ = true;
      owner_.changed_.notify_all();
    }
    void play() override { inner_->play(); }

   private:
    std::unique_ptr<AudioStream> inner_;
    GatedDevice& owner_;
  };

  std::shared_ptr<FakeAudioDevice> inner_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
  bool fault_ = false;
  bool released_ = false;
};

class AudioRecorderTest : public ::testing::Test {
 protected:
  std::shared_ptr<CapturingSink> log_ = std::make_shared<CapturingSink>();
  ScopedSink attached_{log_};
};

TEST_F(AudioRecorderTest, OpeningAHealthyRecorderAgainChangesNothing) {
  auto device = mono_device(16'000);
  AudioRecorder recorder({.host = host_with(device), .timings = patient_timings()});
  EXPECT_FALSE(recorder.is_open());
  recorder.spawn_microphone_worker();
  EXPECT_TRUE(recorder.is_open());
  ASSERT_TRUE(recorder.opened_device());
  EXPECT_EQ(recorder.opened_device()->device, device);
  EXPECT_TRUE(recorder.opened_device()->is_default);
  FakeAudioStream* stream = device->stream();

  recorder.spawn_microphone_worker();
  EXPECT_EQ(device->stream(), stream);
  EXPECT_EQ(device->input_config_queries(), 1);
  EXPECT_TRUE(log_->messages(Level::Warn).empty());
}

TEST_F(AudioRecorderTest, OpensTheGivenDeviceRatherThanTheDefault) {
  auto fallback = mono_device(48'000, "Default");
  auto chosen = mono_device(16'000, "Chosen");
  AudioRecorder recorder({.host = host_with(fallback), .timings = patient_timings()});
  recorder.spawn_microphone_worker(chosen);
  EXPECT_NE(chosen->stream(), nullptr);
  EXPECT_EQ(fallback->stream(), nullptr);
  EXPECT_FALSE(recorder.opened_device()->is_default);
}

TEST_F(AudioRecorderTest, CloseEndsTheWorkerAndIsANoOpWhenClosed) {
  auto device = mono_device(16'000);
  AudioRecorder never_opened({.host = host_with(device)});
  never_opened.close();
  EXPECT_FALSE(never_opened.is_open());

  AudioRecorder recorder({.host = host_with(device), .timings = patient_timings()});
  recorder.spawn_microphone_worker();
  recorder.close();
  EXPECT_EQ(device->stream(), nullptr);
  EXPECT_FALSE(recorder.is_open());
  EXPECT_FALSE(recorder.opened_device());
  EXPECT_FALSE(recorder.stream_alive());
  recorder.close();

  for (const RecorderError& error :
       {error_of([&] { (void)recorder.start(VadMode::Off); }), error_of([&] { (void)recorder.stop(); })}) {
    EXPECT_EQ(error.kind(), RecorderErrorKind::Other);
    EXPECT_STREQ(error.what(), "Recorder is not open");
  }
  // Reopening after a close builds from the cached configuration.
  recorder.spawn_microphone_worker();
  EXPECT_NE(device->stream(), nullptr);
  EXPECT_EQ(device->input_config_queries(), 1);
}

TEST_F(AudioRecorderTest, WithoutADefaultInputOpeningFailsAsNotFound) {
  AudioRecorder recorder({.host = std::make_shared<FakeAudioHost>()});
  const RecorderError error = error_of([&] { recorder.spawn_microphone_worker(); });
  EXPECT_EQ(error.kind(), RecorderErrorKind::NotFound);
  EXPECT_STREQ(error.what(), "No input device found");
  EXPECT_FALSE(recorder.is_open());
}

TEST_F(AudioRecorderTest, StreamFailuresAreReportedWithTheirKind) {
  const struct {
    std::string build_error;
    RecorderErrorKind kind;
  } cases[] = {
      {"Permission denied by the system", RecorderErrorKind::PermissionDenied},
      {"Access is denied.", RecorderErrorKind::PermissionDenied},
      {"error 0x80070005", RecorderErrorKind::PermissionDenied},
      {"device busy", RecorderErrorKind::Other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.build_error);
    auto device = mono_device(16'000);
    AudioRecorder recorder({.host = host_with(device), .timings = patient_timings()});
    recorder.spawn_microphone_worker();
    recorder.close();
    device->script().build_error = c.build_error;
    log_->clear();

    const RecorderError error = error_of([&] { recorder.spawn_microphone_worker(); });
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.what(), "Failed to build input stream: " + c.build_error);
    EXPECT_EQ(log_->messages(Level::Error), std::vector<std::string>{error.what()});
    EXPECT_FALSE(recorder.is_open());

    // The failure emptied the configuration cache: the next opening asks the device again.
    device->script().build_error.reset();
    recorder.spawn_microphone_worker();
    EXPECT_EQ(device->input_config_queries(), 2);
  }
}

TEST_F(AudioRecorderTest, AWorkerThatEndsWithoutReportingFailsTheOpening) {
  auto device = std::make_shared<GatedDevice>(mono_device(16'000), false);
  device->fail_outside_the_layer();
  AudioRecorder recorder({.host = std::make_shared<FakeAudioHost>(), .timings = patient_timings()});
  const RecorderError error = error_of([&] { recorder.spawn_microphone_worker(device); });
  EXPECT_EQ(error.kind(), RecorderErrorKind::Other);
  EXPECT_STREQ(error.what(), "Failed to initialize microphone worker: channel closed");
  EXPECT_FALSE(recorder.is_open());
}

TEST_F(AudioRecorderTest, AHungAudioServerFailsTheOpeningAfterTheStartUpLimit) {
  auto inner = mono_device(16'000);
  auto device = std::make_shared<GatedDevice>(inner, true);
  MicrophoneWorkerTimings timings = patient_timings();
  timings.startup_timeout = std::chrono::milliseconds(20);
  AudioRecorder recorder({.host = std::make_shared<FakeAudioHost>(), .timings = timings});
  const RecorderError error = error_of([&] { recorder.spawn_microphone_worker(device); });
  EXPECT_EQ(error.kind(), RecorderErrorKind::Other);
  EXPECT_STREQ(error.what(), "Failed to initialize microphone worker: timed out");
  EXPECT_FALSE(recorder.is_open());

  // When the server finally answers, the abandoned worker releases its stream and ends.
  device->open_gate();
  device->wait_until_stream_released();
  EXPECT_EQ(inner->stream(), nullptr);
}

}  // namespace
}  // namespace quorvel::audio
