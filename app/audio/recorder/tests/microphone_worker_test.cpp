// Recordings through an AudioRecorder on an in-memory device: conversion, frames, voice
// activity filtering, readiness, ring overflow and the pause handshake.
//
// The worker runs on a manual clock that never reaches its idle deadline, so an idle worker sleeps
// until its next command. Once a test has seen it asleep (`open`, `handled`), samples it delivers
// stay in the ring until the next command and belong to the recording that command starts or
// runs; samples delivered after a start belong to it, read at the latest by the stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "audio/recorder/audio_recorder.h"
#include "core/log_capture.h"
#include "core/runtime.h"
#include "recorder_test_support.h"

namespace quorvel::audio {
namespace {

using core::log::CapturingSink;
using core::log::Level;
using core::log::ScopedSink;
using testing::deliver;
using testing::mono_device;
using testing::patient_timings;
using testing::ramp;
using testing::stop_acknowledged;

constexpr std::size_t kFrame = 480;

// Frames whose first sample is 1 are speech, 2 fail, anything else is silence. Kept frames are
// returned unchanged; what the recording installs is noted.
class ScriptedDetector final : public VoiceActivityDetector {
 public:
  explicit ScriptedDetector(std::vector<std::string>& events) : events_(events) {}
  VadResult<KeptSamples> push_frame(std::span<const float> frame) override {
    if (frame[0] == 2.0f) return VadError{"scripted failure"};
    if (frame[0] == 1.0f) return KeptSamples{frame};
    return KeptSamples{};
  }
  std::size_t frame_samples() const override { return kFrame; }
  VadResult<bool> is_voice(std::span<const float> frame) override { return frame[0] == 1.0f; }
  void set_hangover_frames(std::size_t frames) override {
    events_.push_back("hangover " + std::to_string(frames));
  }
  std::optional<SmoothingState> speech_state() const override { return SmoothingState{3, 1, 0, 2, true}; }
  void reset() override { events_.push_back("reset"); }

 private:
  std::vector<std::string>& events_;
};

std::vector<float> frames_of(std::initializer_list<float> values) {
  std::vector<float> samples;
  for (float v : values) samples.insert(samples.end(), kFrame, v);
  return samples;
}

class MicrophoneWorker : public ::testing::Test {
 protected:
  void open(std::uint32_t rate, bool with_detector = false) {
    device_ = mono_device(rate);
    auto host = std::make_shared<FakeAudioHost>();
    host->default_input = device_;
    AudioRecorderOptions options{.host = host, .timings = patient_timings(), .clock = clock_};
    if (with_detector) {
      options.vad = CreatedVad{std::make_unique<ScriptedDetector>(detector_events_), kFrame, 15, 55};
    }
    options.frame_callback = [this](std::span<const float> kept) {
      std::lock_guard lock(mutex_);
      passed_on_.insert(passed_on_.end(), kept.begin(), kept.end());
    };
    options.level_callback = [this](std::vector<float> levels) {
      std::lock_guard lock(mutex_);
      levels_.push_back(std::move(levels));
    };
    recorder_.emplace(std::move(options));
    spawn();
  }
  // Opens the worker and waits until it sleeps in its idle wait.
  void spawn() {
    recorder_->spawn_microphone_worker();
    wait_until_asleep();
  }
  // Sends a command and waits until the worker has handled it and sleeps again.
  template <typename Send>
  auto handled(Send send) {
    // The next sleep's deadline is then one that no earlier sleep had.
    clock_->advance(std::chrono::nanoseconds(1));
    auto result = send();
    wait_until_asleep();
    return result;
  }
  // Waits until the worker sleeps in an idle wait begun at the clock's present time.
  void wait_until_asleep() { clock_->wait_for_deadline(clock_->now() + patient_timings().idle_wait); }

  std::vector<float> passed_on() {
    std::lock_guard lock(mutex_);
    return passed_on_;
  }
  std::vector<std::vector<float>> levels() {
    std::lock_guard lock(mutex_);
    return levels_;
  }
  std::vector<float> stop() { return stop_acknowledged(*recorder_, *device_); }
  void deliver_in_buffers(const std::vector<float>& samples, std::size_t buffer) {
    for (std::size_t offset = 0; offset < samples.size(); offset += buffer) {
      deliver(*device_,
              std::span<const float>(samples).subspan(offset, std::min(buffer, samples.size() - offset)));
    }
  }

  std::shared_ptr<CapturingSink> log_ = std::make_shared<CapturingSink>();
  ScopedSink attached_{log_};
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::shared_ptr<FakeAudioDevice> device_;
  std::vector<std::string> detector_events_;
  std::mutex mutex_;
  std::vector<float> passed_on_;
  std::vector<std::vector<float>> levels_;
  std::optional<AudioRecorder> recorder_;
};

TEST_F(MicrophoneWorker, SixteenKilohertzDeviceRecordsUnchangedWithTheLastFrameZeroPadded) {
  open(16'000);
  const std::vector<float> input = ramp(16 * kFrame + 123);
  deliver_in_buffers(input, 160);
  ReadinessReceiver ready = recorder_->start(VadMode::Off);
  EXPECT_TRUE(ready.recv_blocking().has_value());
  const std::vector<float> recorded = stop();

  ASSERT_EQ(recorded.size(), 17 * kFrame);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), recorded.begin()));
  EXPECT_TRUE(std::all_of(recorded.begin() + static_cast<std::ptrdiff_t>(input.size()), recorded.end(),
                          [](float v) { return v == 0.0f; }));
  EXPECT_EQ(passed_on(), recorded);
}

TEST_F(MicrophoneWorker, OtherDeviceRatesAreConvertedToTheFedLengthAtSixteenKilohertz) {
  for (std::uint32_t rate : {44'100u, 48'000u}) {
    SCOPED_TRACE(rate);
    open(rate);
    (void)recorder_->start(VadMode::Off);
    const std::size_t fed = rate * 3 / 5 + 77;
    std::vector<float> input(fed);
    for (std::size_t i = 0; i < fed; ++i)
      input[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / rate));
    deliver_in_buffers(input, rate / 100);
    const std::vector<float> recorded = stop();

    const std::size_t length = fed * 16'000 / rate;  // the converter adds no delay
    ASSERT_EQ(recorded.size(), (length + kFrame - 1) / kFrame * kFrame);
    double worst = 0.0;
    for (std::size_t i = 64; i + 64 < length; ++i) {
      worst = std::max(worst,
                       std::fabs(recorded[i] - 0.5 * std::sin(2 * std::numbers::pi * 440.0 * i / 16'000.0)));
    }
    EXPECT_LT(worst, 2e-3);
    EXPECT_TRUE(std::all_of(recorded.begin() + static_cast<std::ptrdiff_t>(length), recorded.end(),
                            [](float v) { return v == 0.0f; }));
    recorder_.reset();
  }
}

TEST_F(MicrophoneWorker, VoiceActivityModesKeepWhatTheDetectorKeepsWithTheirHangover) {
  const struct {
    VadMode mode;
    std::vector<float> kept;  // frame values
    std::vector<std::string> installed;
  } cases[] = {
      {VadMode::Off, {1, 0, 2, 0, 1}, {}},
      {VadMode::Standard, {1, 2, 1}, {"hangover 15", "reset"}},  // a failing frame is kept
      {VadMode::LongHangover, {1, 2, 1}, {"hangover 55", "reset"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    detector_events_.clear();
    passed_on_.clear();
    open(16'000, true);
    (void)recorder_->start(c.mode);
    deliver(*device_, frames_of({1, 0, 2, 0, 1}));
    const std::vector<float> recorded = stop();
    std::vector<float> expected;
    for (float v : c.kept) expected.insert(expected.end(), kFrame, v);
    EXPECT_EQ(recorded, expected);
    EXPECT_EQ(passed_on(), expected);
    EXPECT_EQ(detector_events_, c.installed);
    EXPECT_EQ(log_->contains(Level::Debug,
                             "VAD at stop: withheld tail 3 frames (~90ms, 1 voiced), in_speech=true, "
                             "onset_counter=0, hangover_counter=2"),
              c.mode != VadMode::Off);
    recorder_.reset();
    log_->clear();
  }
}

TEST_F(MicrophoneWorker, EveryStartInstallsTheHangoverAgain) {
  open(16'000, true);
  (void)recorder_->start(VadMode::LongHangover);
  (void)stop();
  (void)recorder_->start(VadMode::Standard);
  (void)stop();
  EXPECT_EQ(detector_events_, (std::vector<std::string>{"hangover 55", "reset", "hangover 15", "reset"}));
}

TEST_F(MicrophoneWorker, ASecondStartClosesTheFirstReadinessAndDiscardsItsSamples) {
  open(16'000);
  ReadinessReceiver first = handled([&] { return recorder_->start(VadMode::Off); });
  // Within one read chunk, so the second recording's readiness means all of it was processed.
  deliver(*device_, std::vector<float>(kFrame, 0.25f));
  ReadinessReceiver second = recorder_->start(VadMode::Off);
  EXPECT_FALSE(first.recv_blocking().has_value());
  EXPECT_TRUE(second.recv_blocking().has_value());

  (void)recorder_->start(VadMode::Off);
  const std::vector<float> kept = ramp(kFrame);
  deliver(*device_, kept);
  EXPECT_EQ(stop(), kept);
}

TEST_F(MicrophoneWorker, StopBeforeAnySampleClosesReadinessWithoutAMessage) {
  open(48'000);
  ReadinessReceiver ready = recorder_->start(VadMode::Standard);
  EXPECT_EQ(stop(), std::vector<float>{});
  EXPECT_FALSE(ready.recv_blocking().has_value());
  // A stop while idle runs the same sequence and returns nothing.
  EXPECT_EQ(stop(), std::vector<float>{});
}

TEST_F(MicrophoneWorker, RingOverflowWhileIdleIsNotCounted) {
  open(16'000);
  deliver(*device_, std::vector<float>(32'000 + 40, 0.0f));  // the ring holds two seconds
  (void)recorder_->start(VadMode::Off);
  EXPECT_EQ(stop().size(), (32'000 + kFrame - 1) / kFrame * kFrame);
  EXPECT_TRUE(log_->messages(Level::Warn).empty());
}

TEST_F(MicrophoneWorker, RingOverflowDuringARecordingIsReportedOnceWithItsTotal) {
  open(16'000);
  deliver(*device_, std::vector<float>(kFrame, 0.5f));
  ReadinessReceiver ready = recorder_->start(VadMode::Off);
  ASSERT_TRUE(ready.recv_blocking().has_value());  // the start was handled and the ring is empty
  deliver(*device_, std::vector<float>(32'000 + 100, 0.5f));
  const std::vector<float> recorded = stop();
  EXPECT_EQ(recorded.size(), (kFrame + 32'000 + kFrame - 1) / kFrame * kFrame);
  EXPECT_EQ(log_->messages(Level::Warn),
            (std::vector<std::string>{
                "Microphone capture ring dropped 100 samples; continuing the active recording",
                "Active recording completed after dropping 100 microphone samples"}));
}

TEST_F(MicrophoneWorker, LevelsOfTheRecordingReachTheCallback) {
  open(48'000);
  (void)recorder_->start(VadMode::Off);
  std::vector<float> tone(2 * 2400);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1000.0 * i / 48'000));
  deliver(*device_, tone);
  (void)stop();
  const auto sets = levels();
  ASSERT_FALSE(sets.empty());
  LevelMeter meter(48'000, {});
  const std::size_t tone_bin = 1000 * meter.analysis_size() / 48'000;
  for (const auto& set : sets) {
    ASSERT_EQ(set.size(), 16u);
    const std::size_t loudest =
        static_cast<std::size_t>(std::max_element(set.begin(), set.end()) - set.begin());
    EXPECT_LE(meter.bands()[loudest].first, tone_bin);
    EXPECT_GT(meter.bands()[loudest].end, tone_bin);
  }
}

TEST_F(MicrophoneWorker, ACallbackThatNeverAcknowledgesThePauseEndsTheWorkerWithItsSamples) {
  device_ = mono_device(16'000);
  auto host = std::make_shared<FakeAudioHost>();
  host->default_input = device_;
  MicrophoneWorkerTimings timings = patient_timings();
  timings.pause_timeout = std::chrono::milliseconds(20);
  recorder_.emplace(AudioRecorderOptions{.host = host, .timings = timings, .clock = clock_});
  spawn();
  (void)recorder_->start(VadMode::Off);
  const std::vector<float> input = ramp(1000);
  deliver(*device_, input);

  const std::vector<float> recorded = recorder_->stop();  // nothing acknowledges
  ASSERT_EQ(recorded.size(), 3 * kFrame);
  EXPECT_TRUE(std::equal(input.begin(), input.end(), recorded.begin()));
  EXPECT_TRUE(log_->contains(Level::Warn, "Timed out waiting for the microphone callback to pause"));
  EXPECT_FALSE(recorder_->stream_alive());

  spawn();
  EXPECT_TRUE(log_->contains(Level::Warn, "Capture stream failed; rebuilding microphone stream"));
  EXPECT_TRUE(recorder_->stream_alive());
  deliver(*device_, input);
  ReadinessReceiver ready = recorder_->start(VadMode::Off);
  EXPECT_TRUE(ready.recv_blocking().has_value());
}

TEST_F(MicrophoneWorker, AStreamErrorIsLoggedOnceAndTheRecordingGoesOn) {
  open(16'000);
  device_->stream()->fail("device vanished");
  EXPECT_FALSE(recorder_->stream_alive());
  (void)recorder_->start(VadMode::Off);
  const std::vector<float> input = ramp(kFrame);
  deliver(*device_, input);
  EXPECT_EQ(stop(), input);
  (void)recorder_->start(VadMode::Off);
  (void)stop();
  EXPECT_EQ(log_->messages(Level::Error),
            std::vector<std::string>{"Microphone backend reported a stream error; it will be rebuilt"});

  recorder_->spawn_microphone_worker();
  EXPECT_TRUE(log_->contains(Level::Warn, "Capture stream failed; rebuilding microphone stream"));
  EXPECT_TRUE(recorder_->stream_alive());
  EXPECT_NE(device_->stream(), nullptr);
}

}  // namespace
}  // namespace quorvel::audio
