// Changing the microphone, the input channel, the detector back end and the microphone mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "audio/recording/audio_recording_manager.h"
#include "recording_fixture.h"

namespace quorvel::audio::testing {
namespace {

using core::log::Level;

class ReconfigurationTest : public RecordingFixture {
 protected:
  template <typename Change>
  std::string error_of(Change change) {
    try {
      change();
    } catch (const RecordingError& error) {
      return error.what();
    }
    return "accepted";
  }

  // A recording filtered by the detector in place: the fake Silero keeps every frame, the
  // fake Earshot none.
  std::size_t filtered_recording_length() {
    start_and_wait_until_ready(*default_mic_, VadMode::Standard);
    default_mic_->queue(constant(16'320, 0.5f));
    default_mic_->wait_until_delivered();
    const std::vector<float> samples = stop_now().value();
    return static_cast<std::size_t>(std::count(samples.begin(), samples.end(), 0.5f));
  }
};

TEST_F(ReconfigurationTest, ChangesThatWouldCutARunningRecordingAreRefused) {
  create_manager();
  auto usb = add_input("USB Mic");
  start_and_wait_until_ready(*default_mic_);
  bool committed = false;

  EXPECT_EQ(error_of([&] { manager_->restart_microphone_stream([&] { committed = true; }); }),
            "Cannot change the microphone while recording");
  EXPECT_EQ(error_of([&] { manager_->set_input_channel(1); }), "Cannot change the input channel while recording");
  EXPECT_EQ(error_of([&] { manager_->switch_vad_backend(VadBackend::Earshot); }),
            "Cannot change the VAD backend while recording");

  EXPECT_FALSE(committed);
  EXPECT_EQ(default_mic_->streams_opened(), 1);
  default_mic_->queue(constant(16'320, 0.5f));
  default_mic_->wait_until_delivered();
  const auto samples = stop_now();
  ASSERT_TRUE(samples.has_value());
  EXPECT_EQ(std::count(samples->begin(), samples->end(), 0.5f), 16'320);
}

TEST_F(ReconfigurationTest, ANewMicrophoneReopensAnOpenStreamOnIt) {
  change_settings([](settings::AppSettings& s) { s.always_on_microphone = true; });
  create_manager();
  auto usb = add_input("USB Mic");
  manager_->restart_microphone_stream(
      [this] { change_settings([](settings::AppSettings& s) { s.selected_microphone = "USB Mic"; }); });
  EXPECT_EQ(usb->streams_opened(), 1);
  EXPECT_FALSE(default_mic_->stream_running());
  EXPECT_TRUE(manager_->stream_open());
}

TEST_F(ReconfigurationTest, ANewChannelReopensTheStreamAndAFailedReopeningRestoresThePreviousOne) {
  auto stereo = add_input("Stereo Mic", 2);
  host_->default_input = stereo;
  change_settings([](settings::AppSettings& s) { s.always_on_microphone = true; });
  create_manager();

  manager_->set_input_channel(1);
  EXPECT_EQ(stereo->streams_opened(), 2);

  stereo->fail_openings(-1, "device busy");
  EXPECT_THAT(error_of([&] { manager_->set_input_channel(0); }), ::testing::HasSubstr("Failed to open recorder"));
  EXPECT_FALSE(manager_->stream_open());
}

TEST_F(ReconfigurationTest, ABackEndChangeRebuildsTheRecorderAndReopensTheStream) {
  change_settings([](settings::AppSettings& s) { s.always_on_microphone = true; });
  create_manager();
  EXPECT_EQ(filtered_recording_length(), 16'320u);

  manager_->switch_vad_backend(VadBackend::Earshot);

  EXPECT_TRUE(logs_->contains(Level::Info, "VAD backend changed to Earshot"));
  EXPECT_EQ(default_mic_->streams_opened(), 2);
  EXPECT_EQ(filtered_recording_length(), 0u);
}

TEST_F(ReconfigurationTest, ABackEndChangeWhoseReopeningFailsKeepsThePreviousRecorder) {
  change_settings([](settings::AppSettings& s) { s.always_on_microphone = true; });
  create_manager();
  default_mic_->fail_openings(2, "device busy");

  EXPECT_EQ(error_of([&] { manager_->switch_vad_backend(VadBackend::Earshot); }),
            "Failed to reopen microphone with Earshot VAD: Failed to open recorder: Failed to build input stream: device busy");

  // The restoring opening found the device again.
  EXPECT_TRUE(manager_->stream_open());
  EXPECT_EQ(filtered_recording_length(), 16'320u);
}

TEST_F(ReconfigurationTest, ABackEndThatCannotBeCreatedChangesNothing) {
  change_settings([](settings::AppSettings& s) { s.always_on_microphone = true; });
  create_manager();
  fail_vad_creation_ = true;
  EXPECT_EQ(error_of([&] { manager_->switch_vad_backend(VadBackend::Earshot); }), "Failed to create SileroVad: no model");
  EXPECT_EQ(default_mic_->streams_opened(), 1);
  EXPECT_TRUE(manager_->stream_open());
}

TEST_F(ReconfigurationTest, TheModeOpensOrClosesTheStreamButNeverUnderARecording) {
  create_manager();
  manager_->update_mode(MicrophoneMode::AlwaysOn);
  EXPECT_TRUE(manager_->stream_open());
  manager_->update_mode(MicrophoneMode::OnDemand);
  EXPECT_FALSE(manager_->stream_open());

  manager_->update_mode(MicrophoneMode::AlwaysOn);
  start_and_wait_until_ready(*default_mic_);
  manager_->update_mode(MicrophoneMode::OnDemand);
  EXPECT_TRUE(manager_->stream_open());
  ASSERT_TRUE(stop_now().has_value());
  EXPECT_FALSE(manager_->stream_open());

  default_mic_->fail_openings(-1, "device busy");
  EXPECT_THAT(error_of([&] { manager_->update_mode(MicrophoneMode::AlwaysOn); }),
              ::testing::HasSubstr("Failed to open recorder"));
  EXPECT_EQ(manager_->mode(), MicrophoneMode::OnDemand);
}

}  // namespace
}  // namespace quorvel::audio::testing
