// Starting, stopping and cancelling recordings: the state machine, the extra buffer, short
// recordings, the stream's fate after a recording, the readiness wait and the output mute.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "audio/recording/audio_recording_manager.h"
#include "recording_fixture.h"

namespace quorvel::audio::testing {
namespace {

using core::log::Level;
using namespace std::chrono_literals;

class RecordingFlowTest : public RecordingFixture {
 protected:
  // Starts, delivers `count` samples of 0.5 after the primer and waits until they reached the
  // recorder. Without samples nothing at all is delivered.
  void record(std::size_t count) {
    if (count == 0) {
      manager_->try_start_recording("transcribe", VadMode::Off, settings::load_settings(app_));
      return;
    }
    start_and_wait_until_ready(*default_mic_);
    default_mic_->queue(constant(count, 0.5f));
    default_mic_->wait_until_delivered();
  }

  std::string start_error() {
    try {
      manager_->try_start_recording("transcribe", VadMode::Off, settings::load_settings(app_));
    } catch (const RecordingError& error) {
      return error.what();
    }
    return "started";
  }

  // Waits until the stop sleeps its next stop slice.
  void wait_for_the_next_slice() { clock_->wait_for_deadline(clock_->now() + timings_.stop_slice); }

  // Lets the waiting stop sleep `slices` stop slices, checking that it still waits in each.
  void advance_slices(std::future<std::optional<std::vector<float>>>& stop, int slices) {
    for (int slice = 0; slice < slices; ++slice) {
      wait_for_the_next_slice();
      EXPECT_NE(stop.wait_for(0s), std::future_status::ready) << "after " << slice << " slices";
      clock_->advance(timings_.stop_slice);
    }
  }
};

TEST_F(RecordingFlowTest, AStartWhileRecordingOrStoppingIsRefusedAndChangesNothing) {
  change_settings([](settings::AppSettings& s) { s.extra_recording_buffer_ms = 100; });
  create_manager();
  start_and_wait_until_ready(*default_mic_);
  const std::uint64_t generation = manager_->recording_generation();

  EXPECT_EQ(start_error(), "Already recording");
  EXPECT_EQ(manager_->recording_generation(), generation);
  EXPECT_EQ(default_mic_->streams_opened(), 1);

  auto stop = std::async(std::launch::async, [this] { return stop_now(); });
  clock_->wait_for_waiters(1);
  EXPECT_EQ(start_error(), "Already recording");
  EXPECT_TRUE(manager_->recording_active());
  advance_slices(stop, 4);
  EXPECT_TRUE(stop.get().has_value());
  EXPECT_FALSE(manager_->recording_active());
}

TEST_F(RecordingFlowTest, ShortRecordingsArePaddedToOnePointTwoFiveSeconds) {
  create_manager();
  for (const std::size_t delivered : {std::size_t{8'000}, std::size_t{16'320}, std::size_t{0}}) {
    SCOPED_TRACE(delivered);
    record(delivered);
    const auto samples = stop_now();
    ASSERT_TRUE(samples.has_value());
    const auto primer = static_cast<std::size_t>(std::count(samples->begin(), samples->end(), kPrimer));
    const std::size_t recorded = primer + delivered;
    // The recorder completes its last 480-sample frame with zeros; the manager pads what stays
    // under a second.
    const std::size_t framed = (recorded + 479) / 480 * 480;
    const std::size_t expected = recorded == 0 ? 0 : framed < 16'000 ? 20'000 : framed;
    ASSERT_EQ(samples->size(), expected);
    for (std::size_t i = 0; i < samples->size(); ++i) {
      ASSERT_EQ((*samples)[i], i < primer ? kPrimer : i < recorded ? 0.5f : 0.0f) << i;
    }
  }
}

TEST_F(RecordingFlowTest, TheExtraBufferKeepsRecordingForItsLength) {
  change_settings([](settings::AppSettings& s) { s.extra_recording_buffer_ms = 1000; });
  create_manager();
  start_and_wait_until_ready(*default_mic_);

  auto stop = std::async(std::launch::async, [this] { return stop_now(); });
  advance_slices(stop, 40);
  const auto samples = stop.get();
  ASSERT_TRUE(samples.has_value());
  EXPECT_EQ(samples->size(), 20'000u);
}

TEST_F(RecordingFlowTest, ACancelDuringTheExtraBufferEndsTheWaitWithinOneSliceAndDiscardsTheSamples) {
  change_settings([](settings::AppSettings& s) { s.extra_recording_buffer_ms = 1000; });
  create_manager();
  start_and_wait_until_ready(*default_mic_);

  auto stop = std::async(std::launch::async, [this] { return stop_now(); });
  advance_slices(stop, 12);
  wait_for_the_next_slice();
  EXPECT_TRUE(manager_->cancel_recording());
  // The slice already begun is the last one.
  EXPECT_NE(stop.wait_for(0s), std::future_status::ready);
  clock_->advance(timings_.stop_slice);

  EXPECT_FALSE(stop.get().has_value());
  EXPECT_TRUE(logs_->contains(Level::Debug, "Recording stop cancelled during extra buffer"));
  EXPECT_TRUE(logs_->contains(Level::Debug, "Recording stop cancelled; discarding captured samples"));
  EXPECT_FALSE(manager_->stream_open());
}

TEST_F(RecordingFlowTest, TheStreamClosesAfterARecordingByTheMicrophoneMode) {
  struct Case {
    const char* name;
    bool always_on;
    bool lazy_close;
    bool start_again_within_idle_time;
    bool open_right_after_stop;
    bool open_after_idle_time;
  };
  const std::vector<Case> cases = {
      {"on demand", false, false, false, false, false},
      {"on demand, lazy close", false, true, false, true, false},
      {"on demand, lazy close, used again", false, true, true, true, true},
      {"always on", true, false, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    change_settings([&](settings::AppSettings& s) {
      s.always_on_microphone = c.always_on;
      s.lazy_stream_close = c.lazy_close;
    });
    create_manager();
    start_and_wait_until_ready(*default_mic_);
    ASSERT_TRUE(stop_now().has_value());
    EXPECT_EQ(manager_->stream_open(), c.open_right_after_stop);
    EXPECT_EQ(default_mic_->stream_running(), c.open_right_after_stop);
    if (c.start_again_within_idle_time) start_and_wait_until_ready(*default_mic_);
    run_idle_closes();
    EXPECT_EQ(manager_->stream_open(), c.open_after_idle_time);
    EXPECT_EQ(logs_->contains(Level::Info, "Closing idle microphone stream after 30s"),
              c.lazy_close && !c.start_again_within_idle_time);
    manager_->cancel_recording();
    manager_.reset();
    logs_->clear();
  }
}

TEST_F(RecordingFlowTest, AStopForAnotherBindingLeavesTheRecordingAndItsReadinessAlone) {
  change_settings([](settings::AppSettings& s) { s.mute_while_recording = true; });
  create_manager();
  StartedRecording started = manager_->try_start_recording("transcribe", VadMode::Off, settings::load_settings(app_));

  EXPECT_FALSE(stop_now("transcribe_with_post_process").has_value());
  EXPECT_TRUE(manager_->recording_active());
  EXPECT_EQ(manager_->recording_generation(), started.generation);

  wait_until_ready(started, *default_mic_);
  EXPECT_EQ(microphone_ready_marks_, 1);
  EXPECT_TRUE(platform_->muted());

  manager_->remove_mute();
  const auto samples = stop_now();
  ASSERT_TRUE(samples.has_value());
  EXPECT_FALSE(samples->empty());
}

TEST_F(RecordingFlowTest, ReadinessMarksTheSessionTellsTheOverlayAndPlaysTheStartSound) {
  change_settings([](settings::AppSettings& s) { s.audio_feedback = true; });
  create_manager();
  StartedRecording started = manager_->try_start_recording("transcribe", VadMode::Off, settings::load_settings(app_));
  wait_until_ready(started, *default_mic_);

  EXPECT_EQ(microphone_ready_marks_, 1);
  ASSERT_EQ(played_sounds_.size(), 1u);
  EXPECT_EQ(played_sounds_[0].filename(), "marimba_start.wav");
  const auto ready = events_named("recording-ready");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].target, "recording_overlay");
  EXPECT_TRUE(logs_->contains(Level::Debug, "Microphone is receiving samples; recording is ready"));
}

TEST_F(RecordingFlowTest, ARecordingCancelledBeforeItsFirstSamplesGetsNoSoundNoMuteAndNoReadyEvent) {
  change_settings([](settings::AppSettings& s) {
    s.audio_feedback = true;
    s.mute_while_recording = true;
  });
  create_manager();
  StartedRecording started = manager_->try_start_recording("transcribe", VadMode::Off, settings::load_settings(app_));
  EXPECT_TRUE(manager_->cancel_recording());
  manager_->wait_for_microphone_ready(std::move(started.readiness), started.generation, settings::load_settings(app_));

  EXPECT_TRUE(played_sounds_.empty());
  EXPECT_TRUE(platform_->mute_calls().empty());
  EXPECT_EQ(microphone_ready_marks_, 0);
  EXPECT_TRUE(events_named("recording-ready").empty());
  EXPECT_TRUE(logs_->contains(Level::Debug, "Microphone readiness wait ended without receiving samples"));
  EXPECT_FALSE(manager_->recording_active());
  EXPECT_FALSE(manager_->cancel_recording());
}

TEST_F(RecordingFlowTest, AfterACancelTheNextRecordingKeepsItsSamples) {
  create_manager();
  start_and_wait_until_ready(*default_mic_);
  EXPECT_TRUE(manager_->cancel_recording());
  record(16'320);
  const auto samples = stop_now();
  ASSERT_TRUE(samples.has_value());
  EXPECT_EQ(std::count(samples->begin(), samples->end(), 0.5f), 16'320);
}

struct MuteCase {
  const char* name;
  bool muted_before;
  bool readable;
  std::vector<bool> calls;
  bool muted_after;
};

TEST_F(RecordingFlowTest, TheMuteIsUndoneAtTheStopUnlessTheOutputWasMutedBefore) {
  change_settings([](settings::AppSettings& s) { s.mute_while_recording = true; });
  const std::vector<MuteCase> cases = {
      {"unmuted before", false, true, {true, false}, false},
      {"muted before", true, true, {true}, true},
      {"state unreadable", true, false, {true, false}, false},
  };
  for (const MuteCase& c : cases) {
    SCOPED_TRACE(c.name);
    platform_ = std::make_shared<FakeAudioPlatform>();
    platform_->set_output_state(c.muted_before, c.readable);
    create_manager();
    StartedRecording started = manager_->try_start_recording("transcribe", VadMode::Off, settings::load_settings(app_));
    wait_until_ready(started, *default_mic_);
    EXPECT_TRUE(platform_->muted());

    manager_->remove_mute();
    ASSERT_TRUE(stop_now().has_value());
    EXPECT_EQ(platform_->mute_calls(), c.calls);
    EXPECT_EQ(platform_->muted(), c.muted_after);
    manager_.reset();
  }
}

TEST_F(RecordingFlowTest, AStopDuringTheStartSoundLeavesTheOutputUnmuted) {
  change_settings([](settings::AppSettings& s) {
    s.audio_feedback = true;
    s.mute_while_recording = true;
  });
  create_manager();
  // A quick tap: the stop removes the mute while the start sound still plays, before the
  // delayed stop begins.
  during_start_sound_ = [this] { manager_->remove_mute(); };
  StartedRecording started = manager_->try_start_recording("transcribe", VadMode::Off, settings::load_settings(app_));
  wait_until_ready(started, *default_mic_);

  EXPECT_EQ(played_sounds_.size(), 1u);
  EXPECT_TRUE(platform_->mute_calls().empty());
  ASSERT_TRUE(stop_now().has_value());
  EXPECT_FALSE(platform_->muted());
}

}  // namespace
}  // namespace quorvel::audio::testing
