// Building the recorder and its detector ahead of the first recording.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <thread>

#include "audio/recording/audio_recording_manager.h"
#include "recording_fixture.h"

namespace quorvel::audio::testing {
namespace {

using core::log::Level;
using namespace std::chrono_literals;

class VadPreloadTest : public RecordingFixture {};

TEST_F(VadPreloadTest, ThePreloadLeavesTheDetectorToTheFirstOpeningWhichBuildsItOffTheCallersThread) {
  std::thread::id built_on;
  during_vad_creation_ = [&] { built_on = std::this_thread::get_id(); };
  create_manager();
  manager_->preload_vad(stored_settings());
  manager_->join_vad_preload();
  EXPECT_EQ(vad_creations_, 0);

  start_and_wait_until_ready(*default_mic_);
  ASSERT_TRUE(stop_now().has_value());
  EXPECT_EQ(vad_creations_, 1);
  EXPECT_NE(built_on, std::this_thread::get_id());

  manager_->preload_vad(stored_settings());  // a detector exists: nothing is built again
  manager_->join_vad_preload();
  start_and_wait_until_ready(*default_mic_);
  ASSERT_TRUE(stop_now().has_value());
  EXPECT_EQ(vad_creations_, 1);
}

// With the system default (false) or a selected microphone (true).
class MicrophonePreparationTest : public RecordingFixture, public ::testing::WithParamInterface<bool> {};

TEST_P(MicrophonePreparationTest, TheStartUpPreparationLooksTheMicrophoneUpWithoutOpeningIt) {
  auto usb = add_input("USB Mic");
  if (GetParam()) change_settings([](settings::AppSettings& s) { s.selected_microphone = "USB Mic"; });
  RunningTestDevice& microphone = GetParam() ? *usb : *default_mic_;
  create_manager();
  manager_->prepare_first_recording(stored_settings());
  manager_->join_vad_preload();
  EXPECT_EQ(vad_creations_, 0) << "the detector waits for the first opening";
  EXPECT_EQ(microphone.streams_opened(), 0) << "nothing records before a dictation";
  EXPECT_FALSE(manager_->stream_open());
  const int queries = microphone.config_queries();
  const int enumerations = host_->enumerations();
  EXPECT_GT(queries, 0);

  start_and_wait_until_ready(microphone);
  ASSERT_TRUE(stop_now().has_value());
  EXPECT_EQ(microphone.streams_opened(), 1);
  EXPECT_EQ(microphone.config_queries(), queries) << "the first opening uses the configuration looked up ahead";
  EXPECT_EQ(host_->enumerations(), enumerations) << "and the device found ahead";
  EXPECT_EQ(vad_creations_, 1);
}

INSTANTIATE_TEST_SUITE_P(DefaultAndSelected, MicrophonePreparationTest, ::testing::Bool());

TEST_F(VadPreloadTest, AMicrophoneThatCannotBeLookedUpAheadIsOpenedByTheFirstRecording) {
  host_->enumeration_error = "the server went away";
  auto usb = add_input("USB Mic");
  change_settings([](settings::AppSettings& s) { s.selected_microphone = "USB Mic"; });
  create_manager();
  manager_->prepare_first_recording(stored_settings());
  manager_->join_vad_preload();
  EXPECT_EQ(vad_creations_, 0);
  host_->enumeration_error.reset();
  start_and_wait_until_ready(*usb);
  ASSERT_TRUE(stop_now().has_value());
  EXPECT_EQ(usb->streams_opened(), 1);
}

// The fake Silero detector keeps every frame, the fake Earshot one drops every frame.
struct DeferredBuildCase {
  VadBackend backend;
  bool keeps;
};

class DeferredDetectorTest : public RecordingFixture, public ::testing::WithParamInterface<DeferredBuildCase> {};

TEST_P(DeferredDetectorTest, TheFirstRecordingStartsBeforeItsDetectorIsBuiltAndItsSamplesStillPassThrough) {
  change_settings([](settings::AppSettings& s) { s.vad_backend = GetParam().backend; });
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  during_vad_creation_ = [released] { released.wait(); };
  create_manager();
  manager_->prepare_first_recording(stored_settings());
  manager_->join_vad_preload();

  // The start, its first samples and the whole recording come while the detector is still building.
  start_and_wait_until_ready(*default_mic_, VadMode::Standard);
  default_mic_->queue(constant(16'320, 0.5f));
  default_mic_->wait_until_delivered();
  EXPECT_EQ(vad_creations_, 0);
  // The stop may reach the recorder before or after the build ends: it waits for the detector.
  auto stopped = std::async(std::launch::async, [&] { return stop_now(); });
  release.set_value();
  const std::vector<float> samples = stopped.get().value();
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.5f), GetParam().keeps ? 16'320 : 0);
  EXPECT_EQ(vad_creations_, 1);

  // The next recording finds the detector built.
  start_and_wait_until_ready(*default_mic_, VadMode::Standard);
  default_mic_->queue(constant(4'800, 0.5f));
  default_mic_->wait_until_delivered();
  const std::vector<float> next = stop_now().value();
  EXPECT_EQ(std::count(next.begin(), next.end(), 0.5f), GetParam().keeps ? 4'800 : 0);
  EXPECT_EQ(vad_creations_, 1);
}

INSTANTIATE_TEST_SUITE_P(KeepingAndDropping, DeferredDetectorTest,
                         ::testing::Values(DeferredBuildCase{VadBackend::Silero, true},
                                           DeferredBuildCase{VadBackend::Earshot, false}));

TEST_F(VadPreloadTest, ADetectorThatFailsToBuildBesideARecordingKeepsItsSamplesAndTheNextStartReportsIt) {
  fail_vad_creation_ = true;
  create_manager();
  manager_->preload_vad(stored_settings());
  manager_->join_vad_preload();
  start_and_wait_until_ready(*default_mic_, VadMode::Standard);
  default_mic_->queue(constant(16'320, 0.5f));
  default_mic_->wait_until_delivered();
  const std::vector<float> samples = stop_now().value();
  EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.5f), 16'320);
  EXPECT_TRUE(logs_->contains(Level::Error, "The voice detector could not be built; the recording keeps every sample: "
                                            "Failed to create SileroVad: no model"));

  try {
    manager_->try_start_recording("transcribe", VadMode::Standard, stored_settings());
    ADD_FAILURE() << "the recording started without a detector";
  } catch (const RecordingError& error) {
    EXPECT_STREQ(error.what(), "Failed to create SileroVad: no model");
  }
  EXPECT_FALSE(manager_->recording_active());

  // The preload leaves the error to the start as well.
  manager_->preload_vad(stored_settings());
  manager_->join_vad_preload();
  EXPECT_THROW(manager_->try_start_recording("transcribe", VadMode::Standard, stored_settings()), RecordingError);

  fail_vad_creation_ = false;
  start_and_wait_until_ready(*default_mic_, VadMode::Standard);
  ASSERT_TRUE(stop_now().has_value());
  EXPECT_EQ(vad_creations_, 4);
}

TEST_F(VadPreloadTest, DroppingTheManagerWaitsForARunningDetectorBuild) {
  std::promise<void> entered;
  std::latch release(1);
  std::atomic<bool> finished = false;
  // The build runs until the test lets it go.
  during_vad_creation_ = [&] {
    entered.set_value();
    release.wait();
    finished = true;
  };
  create_manager();
  start_and_wait_until_ready(*default_mic_);
  entered.get_future().wait();
  std::future<void> dropped = std::async(std::launch::async, [this] { manager_.reset(); });
  // A drop that does not wait returns while the build is held; one that waits is still there.
  const bool returned_while_held = dropped.wait_for(200ms) == std::future_status::ready;
  release.count_down();
  dropped.get();
  EXPECT_FALSE(returned_while_held) << "the manager was gone while its detector was still being built";
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace quorvel::audio::testing
