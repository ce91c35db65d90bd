// Building the recorder and its detector ahead of the first recording.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "audio/recording/audio_recording_manager.h"
#include "recording_fixture.h"

namespace quorvel::audio::testing {
namespace {

using namespace std::chrono_literals;

class VadPreloadTest : public RecordingFixture {};

TEST_F(VadPreloadTest, ThePreloadBuildsTheDetectorOffTheCallersThreadAndTheFirstRecordingUsesIt) {
  std::thread::id built_on;
  during_vad_creation_ = [&] { built_on = std::this_thread::get_id(); };
  create_manager();
  manager_->preload_vad(stored_settings());
  manager_->join_vad_preload();
  EXPECT_EQ(vad_creations_, 1);
  EXPECT_NE(built_on, std::this_thread::get_id());

  manager_->preload_vad(stored_settings());  // a recorder exists: nothing is built again
  manager_->join_vad_preload();
  start_and_wait_until_ready(*default_mic_);
  ASSERT_TRUE(stop_now().has_value());
  EXPECT_EQ(vad_creations_, 1);
}

TEST_F(VadPreloadTest, AFailedPreloadIsReportedByTheRecordingThatNeedsTheDetector) {
  fail_vad_creation_ = true;
  create_manager();
  manager_->preload_vad(stored_settings());
  manager_->join_vad_preload();
  try {
    manager_->try_start_recording("transcribe", VadMode::Off, stored_settings());
    ADD_FAILURE() << "the recording started without a detector";
  } catch (const RecordingError& error) {
    EXPECT_STREQ(error.what(), "Failed to create SileroVad: no model");
  }
  EXPECT_FALSE(manager_->recording_active());
}

TEST_F(VadPreloadTest, DroppingTheManagerWaitsForARunningPreload) {
  std::promise<void> entered;
  std::atomic<bool> finished = false;
  during_vad_creation_ = [&] {
    entered.set_value();
    // Long enough that a manager gone without waiting would be seen gone first.
    std::this_thread::sleep_for(50ms);
    finished = true;
  };
  create_manager();
  manager_->preload_vad(stored_settings());
  entered.get_future().wait();
  manager_.reset();
  EXPECT_TRUE(finished);
}

}  // namespace
}  // namespace quorvel::audio::testing
