#include "audio/sounds/output_device_choice.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/testing/fake_device_layer.h"
#include "audio/sounds/sound_error.h"
#include "core/log_capture.h"

namespace quorvel::audio {
namespace {

namespace qlog = core::log;

std::shared_ptr<FakeAudioDevice> output(std::optional<std::string> name) {
  return std::make_shared<FakeAudioDevice>(FakeAudioDevice::Script{
      .name = std::move(name),
      .outputs = {ConfigRange{8000, 48000, 2, InputSampleFormat::F32, std::nullopt}},
      .default_output = OutputConfig{48000, 2, InputSampleFormat::F32}});
}

struct OutputChoiceHarness {
  std::shared_ptr<qlog::CapturingSink> capture = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached{capture};
  std::shared_ptr<FakeAudioDevice> speakers = output("Speakers");
  std::shared_ptr<FakeAudioDevice> unnamed = output(std::nullopt);
  std::shared_ptr<FakeAudioDevice> headset = output("Headset");
  std::shared_ptr<FakeAudioDevice> microphone = std::make_shared<FakeAudioDevice>(FakeAudioDevice::Script{
      .name = "Headset Mic", .inputs = std::vector{ConfigRange{8000, 48000, 1, InputSampleFormat::F32, std::nullopt}}});
  FakeAudioHost host;
  OutputChoiceHarness() {
    host.devices_in_order = {microphone, unnamed, speakers, headset, output("Headset")};
    host.default_output = speakers;
  }
};

TEST(OutputDeviceChoice, PicksTheNamedDeviceOrTheDefault) {
  struct Case {
    std::optional<std::string> selected;
    std::string chosen;
    std::vector<std::string> debug;
    std::vector<std::string> warn;
  };
  const std::vector<Case> cases = {
      {std::nullopt, "Speakers", {"Using default device"}, {}},
      {"Default", "Speakers", {"Using default device"}, {}},
      {"default", "Speakers", {}, {"Device 'default' not found, using default device"}},
      {"Headset", "Headset", {}, {}},
      {"Unplugged DAC", "Speakers", {}, {"Device 'Unplugged DAC' not found, using default device"}},
      // An unreadable name is listed as "Unknown" but never matches that text.
      {"Unknown", "Speakers", {}, {"Device 'Unknown' not found, using default device"}},
      // Input-only devices are not output devices.
      {"Headset Mic", "Speakers", {}, {"Device 'Headset Mic' not found, using default device"}},
  };
  for (const auto& c : cases) {
    OutputChoiceHarness h;
    const DevicePtr chosen = choose_output_device(h.host, c.selected);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->name(), c.chosen) << c.selected.value_or("<unset>");
    EXPECT_EQ(h.capture->messages(qlog::Level::Debug), c.debug) << c.selected.value_or("<unset>");
    EXPECT_EQ(h.capture->messages(qlog::Level::Warn), c.warn) << c.selected.value_or("<unset>");
  }
}

TEST(OutputDeviceChoice, TheFirstOfTwoDevicesWithTheNameWins) {
  OutputChoiceHarness h;
  EXPECT_EQ(choose_output_device(h.host, "Headset"), h.headset);
}

TEST(OutputDeviceChoice, FailsWithoutADefaultOrADeviceList) {
  OutputChoiceHarness h;
  h.host.default_output = nullptr;
  EXPECT_EQ(choose_output_device(h.host, "Headset"), h.headset);
  EXPECT_THROW(choose_output_device(h.host, std::nullopt), SoundError);
  EXPECT_THROW(choose_output_device(h.host, "Unplugged DAC"), SoundError);

  OutputChoiceHarness listing;
  listing.host.enumeration_error = "device list unavailable";
  EXPECT_EQ(choose_output_device(listing.host, "Default"), listing.speakers);
  EXPECT_THROW(choose_output_device(listing.host, "Headset"), DeviceError);
}

}  // namespace
}  // namespace quorvel::audio
