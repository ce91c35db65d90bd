#pragma once
// A recording manager on test devices, the in-memory platform, fake detectors (Silero keeps
// every frame, Earshot drops every frame), a manual clock, a settings store in a temporary
// folder and detached threads the fixture can join.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "audio/testing/fake_audio_platform.h"
#include "audio/recording/audio_recording_manager.h"
#include "core/app_handle.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/log_capture.h"
#include "running_test_device.h"
#include "settings/app_settings.h"
#include "settings/settings_store.h"

namespace quorvel::audio::testing {

class RecordingFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void change_settings(const std::function<void(settings::AppSettings&)>& change);
  settings::AppSettings stored_settings() const;

  std::shared_ptr<RunningTestDevice> add_input(const std::string& name, std::uint16_t channels = 1);
  // Builds the manager from the stored settings.
  AudioRecordingManager& create_manager();
  // Joins the idle-close threads after moving the clock past their sleep.
  void run_idle_closes();

  // Starts a recording (binding "transcribe") and waits until it is receiving samples. The device
  // delivers single primer samples (kPrimer) until then, so a few of them begin the recording;
  // what is queued afterwards is recorded whole.
  StartedRecording start_and_wait_until_ready(RunningTestDevice& device, VadMode mode = VadMode::Off);
  // The readiness wait of a started recording, with the device priming it.
  void wait_until_ready(StartedRecording& started, RunningTestDevice& device);
  // The delayed stop of "transcribe" (or `binding`) with the current cancel generation.
  std::optional<std::vector<float>> stop_now(const std::string& binding = "transcribe");
  std::vector<core::Event> events_named(const std::string& name);

  std::filesystem::path root_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::AppHandle app_ = core::AppHandle::create();
  std::shared_ptr<core::RecordingWindowSink> events_ = std::make_shared<core::RecordingWindowSink>();
  std::shared_ptr<TestAudioHost> host_ = std::make_shared<TestAudioHost>();
  std::shared_ptr<RunningTestDevice> default_mic_;
  std::shared_ptr<FakeAudioPlatform> platform_ = std::make_shared<FakeAudioPlatform>();
  std::shared_ptr<core::log::CapturingSink> logs_ = std::make_shared<core::log::CapturingSink>();
  std::unique_ptr<core::log::ScopedSink> attached_;
  RecordingManagerTimings timings_;
  std::shared_ptr<AudioRecordingManager> manager_;

  std::mutex mutex_;
  std::vector<std::thread> detached_;
  std::vector<core::Clock::time_point> idle_close_deadlines_;  // of the threads in detached_
  std::vector<std::filesystem::path> played_sounds_;
  std::function<void()> during_start_sound_;
  std::function<void()> during_vad_creation_;  // runs in the detector factory, outside mutex_
  std::thread main_thread_;
  int microphone_ready_marks_ = 0;
  int vad_creations_ = 0;
  bool fail_vad_creation_ = false;
};

inline constexpr float kPrimer = 0.25f;

// `count` samples of `value`.
std::vector<float> constant(std::size_t count, float value);

}  // namespace quorvel::audio::testing
