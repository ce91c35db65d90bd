// The audio commands, called by name with camelCase JSON arguments as the web UI calls them.
#include "audio/commands/audio_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <future>

#include "audio/testing/fake_device_layer.h"
#include "audio/recording/tests/recording_fixture.h"
#include "core/json.h"
#include "settings/settings_store.h"

namespace quorvel::audio::testing {
namespace {

using core::CommandOutcome;
using core::log::Level;
namespace json = core::json;

class AudioCommandsTest : public RecordingFixture {
 protected:
  void SetUp() override {
    RecordingFixture::SetUp();
    commands::register_audio_commands(registry_);
  }

  AudioRecordingManager& managed_manager() {
    create_manager();
    app_.manage(manager_);
    return *manager_;
  }

  CommandOutcome call(const std::string& name, const std::string& args = "{}") {
    std::promise<CommandOutcome> reply;
    core::Invocation invocation{name, json::parse(args), std::nullopt, "main", app_};
    EXPECT_TRUE(registry_.dispatch(std::move(invocation), [&](CommandOutcome outcome) { reply.set_value(std::move(outcome)); }));
    return reply.get_future().get();
  }

  json::Json result(const std::string& name, const std::string& args = "{}") {
    CommandOutcome outcome = call(name, args);
    EXPECT_TRUE(outcome.ok) << name << ": " << outcome.error;
    return outcome.value;
  }

  std::string error(const std::string& name, const std::string& args = "{}") {
    CommandOutcome outcome = call(name, args);
    EXPECT_FALSE(outcome.ok) << name;
    return outcome.error;
  }

  core::CommandRegistry registry_;
};

TEST_F(AudioCommandsTest, AllSixteenCommandsAreRegistered) {
  EXPECT_THAT(registry_.names(),
              ::testing::UnorderedElementsAre(
                  "get_windows_microphone_permission_status", "open_microphone_privacy_settings",
                  "get_available_microphones", "set_selected_microphone", "get_selected_microphone",
                  "get_available_output_devices", "set_selected_output_device", "get_selected_output_device",
                  "play_test_sound", "check_custom_sounds", "set_clamshell_microphone", "get_clamshell_microphone",
                  "is_recording", "get_microphone_channels", "set_selected_channel", "update_microphone_mode",
                  "get_microphone_mode"));
}

TEST_F(AudioCommandsTest, DeviceListsStartWithTheDefaultEntryAndKeepDuplicateNames) {
  host_->inputs.clear();
  managed_manager();
  EXPECT_EQ(result("get_available_microphones"), json::parse(R"([{"index":"default","name":"Default","is_default":true}])").to_json());

  auto first = add_input("Headset", 2);
  auto second = add_input("Headset", 1);
  host_->default_input = second;
  EXPECT_EQ(result("get_available_microphones"), json::parse(R"([
      {"index":"default","name":"Default","is_default":true},
      {"index":"0","name":"Headset","is_default":false},
      {"index":"1","name":"Headset","is_default":false}])").to_json());
  EXPECT_EQ(result("get_microphone_channels", R"({"deviceName":"Headset"})"), 2);

  auto speaker = std::make_shared<FakeAudioDevice>(FakeAudioDevice::Script{
      .name = "Speakers", .inputs = std::vector<ConfigRange>{}, .outputs = {ConfigRange{48'000, 48'000, 2, InputSampleFormat::F32, std::nullopt}}});
  host_->outputs.push_back(speaker);
  EXPECT_EQ(result("get_available_output_devices"), json::parse(R"([
      {"index":"default","name":"Default","is_default":true},
      {"index":"0","name":"Speakers","is_default":false}])").to_json());

  host_->enumeration_error = "enumeration failed";
  EXPECT_EQ(error("get_available_microphones"), "Failed to list audio devices: enumeration failed");
  EXPECT_EQ(error("get_available_output_devices"), "Failed to list output devices: enumeration failed");
  EXPECT_EQ(error("get_microphone_channels", R"({"deviceName":"Headset"})"), "Failed to list audio devices: enumeration failed");
}

TEST_F(AudioCommandsTest, ChannelCountsOfTheDefaultANamedOrAnUnknownMicrophone) {
  auto stereo = add_input("Stereo Mic", 2);
  host_->default_input = stereo;
  managed_manager();
  EXPECT_EQ(result("get_microphone_channels", R"({"deviceName":"DEFAULT"})"), 2);
  EXPECT_EQ(result("get_microphone_channels", R"({"deviceName":"Built-in Microphone"})"), 1);
  EXPECT_EQ(result("get_microphone_channels", R"({"deviceName":"No Such Mic"})"), 1);
  host_->default_input = nullptr;
  EXPECT_EQ(result("get_microphone_channels", R"({"deviceName":"default"})"), 1);
}

TEST_F(AudioCommandsTest, DeviceSettersStoreAnyNameAndDefaultUnsets) {
  managed_manager();
  struct Case {
    const char* setter;
    const char* getter;
    std::optional<std::string> settings::AppSettings::*field;
  };
  for (const Case c : {Case{"set_selected_microphone", "get_selected_microphone", &settings::AppSettings::selected_microphone},
                       Case{"set_selected_output_device", "get_selected_output_device", &settings::AppSettings::selected_output_device},
                       Case{"set_clamshell_microphone", "get_clamshell_microphone", &settings::AppSettings::clamshell_microphone}}) {
    SCOPED_TRACE(c.setter);
    EXPECT_EQ(result(c.getter), "default");
    result(c.setter, R"({"deviceName":"Default"})");
    EXPECT_EQ(stored_settings().*c.field, "Default");
    EXPECT_EQ(result(c.getter), "Default");
    result(c.setter, R"({"deviceName":"default"})");
    EXPECT_EQ(stored_settings().*c.field, std::nullopt);
    EXPECT_EQ(result(c.getter), "default");
  }
  EXPECT_TRUE(events_named("settings-changed").empty());
}

TEST_F(AudioCommandsTest, AMicrophoneChangeReopensAnIdleStreamAndIsRefusedDuringARecording) {
  change_settings([](settings::AppSettings& s) { s.always_on_microphone = true; });
  managed_manager();
  auto usb = add_input("USB Mic");
  EXPECT_EQ(result("set_selected_microphone", R"({"deviceName":"USB Mic"})"), nullptr);
  EXPECT_EQ(usb->streams_opened(), 1);

  start_and_wait_until_ready(*usb);
  EXPECT_EQ(error("set_selected_microphone", R"({"deviceName":"default"})"),
            "Failed to update selected device: Cannot change the microphone while recording");
  EXPECT_EQ(stored_settings().selected_microphone, "USB Mic");
  usb->queue(constant(16'320, 0.5f));
  usb->wait_until_delivered();
  const auto samples = stop_now();
  ASSERT_TRUE(samples.has_value());
  EXPECT_EQ(std::count(samples->begin(), samples->end(), 0.5f), 16'320);
}

TEST_F(AudioCommandsTest, AChannelChangeIsSavedOnlyOnceTheManagerAcceptedIt) {
  change_settings([](settings::AppSettings& s) { s.selected_channel = 1; });
  managed_manager();
  EXPECT_EQ(result("set_selected_channel", R"({"channel":null})"), nullptr);
  EXPECT_EQ(stored_settings().selected_channel, std::nullopt);
  EXPECT_EQ(vad_creations_, 0);
  EXPECT_FALSE(manager_->stream_open());

  start_and_wait_until_ready(*default_mic_);
  EXPECT_EQ(error("set_selected_channel", R"({"channel":0})"),
            "Failed to update channel selection: Cannot change the input channel while recording");
  EXPECT_EQ(stored_settings().selected_channel, std::nullopt);
  manager_->cancel_recording();

  EXPECT_EQ(result("set_selected_channel", R"({"channel":0})"), nullptr);
  EXPECT_EQ(stored_settings().selected_channel, 0);
}

TEST_F(AudioCommandsTest, TheMicrophoneModeIsSavedOnlyWhenTheManagerRunsInIt) {
  managed_manager();
  default_mic_->fail_openings(-1, "device busy");
  EXPECT_EQ(error("update_microphone_mode", R"({"alwaysOn":true})"),
            "Failed to update microphone mode: Failed to open recorder: Failed to build input stream: device busy");
  EXPECT_FALSE(stored_settings().always_on_microphone);
  EXPECT_EQ(result("get_microphone_mode"), false) << "the mode that failed is not reported";
  EXPECT_EQ(manager_->mode(), MicrophoneMode::OnDemand);

  default_mic_->fail_openings(0, "");
  EXPECT_EQ(result("update_microphone_mode", R"({"alwaysOn":true})"), nullptr);
  EXPECT_TRUE(stored_settings().always_on_microphone);
  EXPECT_EQ(result("get_microphone_mode"), true);
  EXPECT_TRUE(manager_->stream_open());

  start_and_wait_until_ready(*default_mic_);
  EXPECT_EQ(result("is_recording"), true);
  EXPECT_EQ(result("update_microphone_mode", R"({"alwaysOn":false})"), nullptr);
  EXPECT_FALSE(stored_settings().always_on_microphone);
  EXPECT_TRUE(manager_->stream_open());
  ASSERT_TRUE(stop_now().has_value());
  EXPECT_FALSE(manager_->stream_open());
  EXPECT_EQ(result("is_recording"), false);
}

TEST_F(AudioCommandsTest, MissingOrMistypedArgumentsAreRejectedBeforeTheCommandRuns) {
  managed_manager();
  EXPECT_EQ(error("set_selected_microphone"),
            "invalid args `deviceName` for command `set_selected_microphone`: command set_selected_microphone missing "
            "required key deviceName");
  EXPECT_THAT(error("update_microphone_mode", R"({"alwaysOn":"yes"})"),
              ::testing::StartsWith("invalid args `alwaysOn` for command `update_microphone_mode`: "));
  EXPECT_THAT(error("set_selected_channel", R"({"channel":-1})"),
              ::testing::StartsWith("invalid args `channel` for command `set_selected_channel`: "));
  EXPECT_THAT(error("set_selected_channel"), ::testing::HasSubstr("missing required key channel"));
  EXPECT_FALSE(stored_settings().always_on_microphone);
  EXPECT_FALSE(manager_->stream_open());
}

TEST_F(AudioCommandsTest, TestSoundsOfUnknownTypeOnlyWarn) {
  managed_manager();
  EXPECT_EQ(result("play_test_sound", R"({"soundType":"Start"})"), nullptr);
  EXPECT_TRUE(logs_->contains(Level::Warn, "Unknown sound type: Start"));
}

TEST_F(AudioCommandsTest, CustomSoundsArePresentWhenTheirFilesExist) {
  managed_manager();
  EXPECT_EQ(result("check_custom_sounds"), (json::Json{{"start", false}, {"stop", false}}));
  std::ofstream(root_ / "data" / "custom_start.wav") << "RIFF";
  EXPECT_EQ(result("check_custom_sounds"), (json::Json{{"start", true}, {"stop", false}}));
}

TEST_F(AudioCommandsTest, MicrophonePermissionsAreNotQueriedOnThisPlatform) {
  EXPECT_EQ(result("get_windows_microphone_permission_status"),
            json::parse(R"({"supported":false,"overall_access":"unknown","device_access":"unknown",
                            "app_access":"unknown","desktop_app_access":"unknown"})").to_json());
  EXPECT_EQ(error("open_microphone_privacy_settings"), "Opening microphone privacy settings is only supported on Windows");
}

TEST_F(AudioCommandsTest, CommandsNeedingTheManagerFailWhenItIsNotRegistered) {
  EXPECT_THAT(error("is_recording"), ::testing::HasSubstr("audioManager"));
}

}  // namespace
}  // namespace quorvel::audio::testing
