// Which device a stream opens, its retry, a dead stream, and start-up with an always-on
// microphone that cannot open.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio/recording/audio_recording_manager.h"
#include "core/json_value.h"
#include "recording_fixture.h"

namespace quorvel::audio::testing {
namespace {

using core::log::Level;
using ::testing::HasSubstr;

class DeviceChoiceTest : public RecordingFixture {};

struct ChoiceCase {
  const char* name;
  std::optional<std::string> selected;
  std::optional<std::string> clamshell;
  bool lid_closed;
  bool listing_fails;
  const char* expected_device;
};

TEST_F(DeviceChoiceTest, OpensTheClamshellTheSelectedOrTheDefaultMicrophoneWithoutChangingSettings) {
  auto usb = add_input("USB Mic");
  auto dock = add_input("Dock Mic");
  const std::vector<ChoiceCase> cases = {
      {"nothing configured", std::nullopt, std::nullopt, false, false, "Built-in Microphone"},
      {"selected and connected", "USB Mic", std::nullopt, false, false, "USB Mic"},
      {"lid closed, clamshell connected, another selected", "USB Mic", "Dock Mic", true, false, "Dock Mic"},
      {"lid closed, clamshell not connected", "USB Mic", "Gone Mic", true, false, "Built-in Microphone"},
      {"lid open with a clamshell microphone", "USB Mic", "Dock Mic", false, false, "USB Mic"},
      {"listing fails", "USB Mic", std::nullopt, false, true, "Built-in Microphone"},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.name);
    change_settings([&](settings::AppSettings& s) {
      s.selected_microphone = c.selected;
      s.clamshell_microphone = c.clamshell;
    });
    platform_->set_lid_closed(c.lid_closed);
    host_->enumeration_error = c.listing_fails ? std::optional<std::string>("enumeration failed") : std::nullopt;
    std::map<std::string, int> before;
    for (const auto& device : host_->inputs) before[device->name()] = device->streams_opened();

    create_manager().open_microphone_stream();

    for (const auto& device : host_->inputs) {
      EXPECT_EQ(device->streams_opened() - before[device->name()], device->name() == c.expected_device ? 1 : 0)
          << device->name();
    }
    EXPECT_EQ(stored_settings().selected_microphone, c.selected);
    EXPECT_EQ(stored_settings().clamshell_microphone, c.clamshell);
    manager_.reset();
  }
  EXPECT_TRUE(events_named("settings-changed").empty());
}

TEST_F(DeviceChoiceTest, AnUnpluggedSelectedMicrophoneRecordsFromTheDefaultAndKeepsTheChoice) {
  change_settings([](settings::AppSettings& s) { s.selected_microphone = "USB Mic"; });
  create_manager().try_start_recording("transcribe", VadMode::Off, settings::load_settings(app_));

  EXPECT_EQ(default_mic_->streams_opened(), 1);
  EXPECT_EQ(stored_settings().selected_microphone, "USB Mic");
  EXPECT_TRUE(events_named("settings-changed").empty());
  EXPECT_TRUE(logs_->contains(Level::Warn, "Selected microphone 'USB Mic' is not connected; recording from the default input"));

  // Plugged in again, it is found at the next opening.
  manager_->cancel_recording();
  auto usb = add_input("USB Mic");
  manager_->try_start_recording("transcribe", VadMode::Off, settings::load_settings(app_));
  EXPECT_EQ(usb->streams_opened(), 1);
}

TEST_F(DeviceChoiceTest, AFailedOpeningIsRetriedOnceAfterAFreshLookUp) {
  create_manager();
  default_mic_->fail_openings(1, "device busy");
  manager_->open_microphone_stream();
  EXPECT_TRUE(manager_->stream_open());
  EXPECT_THAT(logs_->messages(Level::Warn),
              ::testing::Contains(HasSubstr("Recorder open failed (Failed to build input stream: device busy); "
                                            "re-resolving device and retrying once")));
  manager_->stop_microphone_stream();

  default_mic_->fail_openings(2, "device busy");
  try {
    manager_->try_start_recording("transcribe", VadMode::Off, settings::load_settings(app_));
    ADD_FAILURE() << "the start succeeded";
  } catch (const RecordingError& error) {
    EXPECT_STREQ(error.what(), "Failed to open recorder: Failed to build input stream: device busy");
  }
  EXPECT_FALSE(manager_->stream_open());
  EXPECT_FALSE(manager_->recording_active());
  EXPECT_TRUE(logs_->contains(Level::Error,
                              "Failed to open microphone stream: Failed to open recorder: Failed to build input stream: device busy"));
}

TEST_F(DeviceChoiceTest, ADeadStreamIsRebuiltAtTheNextOpening) {
  change_settings([](settings::AppSettings& s) { s.always_on_microphone = true; });
  create_manager();
  ASSERT_EQ(default_mic_->streams_opened(), 1);
  default_mic_->vanish();

  start_and_wait_until_ready(*default_mic_);

  EXPECT_TRUE(logs_->contains(Level::Warn, "Microphone stream is no longer running (device disconnected?); reopening"));
  EXPECT_EQ(default_mic_->streams_opened(), 2);
}

TEST_F(DeviceChoiceTest, AnAlwaysOnMicrophoneThatCannotOpenLeavesStartUpRunningOnDemand) {
  change_settings([](settings::AppSettings& s) { s.always_on_microphone = true; });
  host_->default_input = nullptr;

  create_manager();

  EXPECT_EQ(manager_->mode(), MicrophoneMode::OnDemand);
  EXPECT_FALSE(manager_->stream_open());
  EXPECT_TRUE(stored_settings().always_on_microphone);
  const auto reported = events_named("recording-error");
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].payload,
            (core::json::Json{{"error_type", "no_input_device"}, {"detail", "Failed to open recorder: No input device found"}}));

  host_->default_input = default_mic_;
  start_and_wait_until_ready(*default_mic_);
  EXPECT_TRUE(manager_->recording_active());
}

TEST_F(DeviceChoiceTest, AHungAudioServerFailsTheOpeningAfterTheStartUpWait) {
  timings_.worker.startup_timeout = std::chrono::milliseconds(100);
  create_manager();
  default_mic_->hold_openings(true);
  try {
    manager_->try_start_recording("transcribe", VadMode::Off, settings::load_settings(app_));
    ADD_FAILURE() << "the start succeeded";
  } catch (const RecordingError& error) {
    EXPECT_STREQ(error.what(), "Failed to open recorder: Failed to initialize microphone worker: timed out");
  }
  default_mic_->hold_openings(false);
  EXPECT_FALSE(manager_->recording_active());
}

}  // namespace
}  // namespace quorvel::audio::testing
