#include "audio/device/device_listing.h"

#include <gtest/gtest.h>

#include "audio/device/tests/device_rows.h"

#include "audio/testing/fake_device_layer.h"

namespace quorvel::audio {
namespace {

std::shared_ptr<FakeAudioDevice> device(std::optional<std::string> name, bool input, bool output) {
  const ConfigRange any{8000, 48000, 1, InputSampleFormat::F32, std::nullopt};
  FakeAudioDevice::Script script{.name = std::move(name),
                                 .default_config = InputConfig{48000, 1, InputSampleFormat::F32, std::nullopt},
                                 .inputs = input ? std::vector{any} : std::vector<ConfigRange>{},
                                 .outputs = output ? std::vector{any} : std::vector<ConfigRange>{}};
  return std::make_shared<FakeAudioDevice>(script);
}

TEST(DeviceListing, FiltersByDirectionKeepsOrderAndMarksTheDefaultByName) {
  FakeAudioHost host;
  auto builtin = device("Built-in Mic", true, false);
  auto speakers = device("Speakers", false, true);
  auto unnamed = device(std::nullopt, true, true);
  auto headset = device("Headset", true, true);
  auto twin = device("Built-in Mic", true, false);
  host.devices_in_order = {builtin, speakers, unnamed, headset, twin};
  host.default_input = twin;
  host.default_output = headset;

  const auto inputs = list_input_devices(host);
  EXPECT_EQ(rows(inputs), (std::vector<DeviceRow>{{"0", "Built-in Mic", true},
                                            {"1", "Unknown", false},
                                            {"2", "Headset", false},
                                            {"3", "Built-in Mic", true}}));
  EXPECT_EQ(inputs[0].device, builtin);
  EXPECT_EQ(rows(list_output_devices(host)),
            (std::vector<DeviceRow>{{"0", "Speakers", false}, {"1", "Unknown", false}, {"2", "Headset", true}}));
}

TEST(DeviceListing, MissingOrUnnamedDefaultMarksNothing) {
  FakeAudioHost host;
  auto unnamed = device(std::nullopt, true, false);
  host.devices_in_order = {device("Mic", true, false), unnamed};
  EXPECT_EQ(rows(list_input_devices(host)), (std::vector<DeviceRow>{{"0", "Mic", false}, {"1", "Unknown", false}}));
  host.default_input = unnamed;
  EXPECT_EQ(rows(list_input_devices(host)), (std::vector<DeviceRow>{{"0", "Mic", false}, {"1", "Unknown", false}}));
}

TEST(DeviceListing, NoDevicesGiveEmptyListsAndEnumerationFailureIsTheError) {
  FakeAudioHost host;
  EXPECT_TRUE(list_input_devices(host).empty());
  host.devices_in_order = {device("Speakers", false, true)};
  EXPECT_TRUE(list_input_devices(host).empty());
  host.enumeration_error = "no audio system";
  EXPECT_THROW(list_output_devices(host), DeviceError);
}

}  // namespace
}  // namespace quorvel::audio
