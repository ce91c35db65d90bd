#include "audio/device/build_input_stream.h"

#include <gtest/gtest.h>

#include "audio/device/tests/ring_contents.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "audio/testing/fake_device_layer.h"
#include "core/log_capture.h"

namespace quorvel::audio {
namespace {

namespace qlog = core::log;
using F = InputSampleFormat;

FakeAudioDevice::Script device_script(F format, std::uint16_t channels = 2, std::uint32_t rate = 48000) {
  return {.name = "USB Mic",
          .default_config = InputConfig{rate, channels, format, std::nullopt},
          .inputs = std::vector{ConfigRange{8000, 96000, channels, format, std::nullopt}}};
}

struct StreamHarness {
  std::shared_ptr<qlog::CapturingSink> capture = std::make_shared<qlog::CapturingSink>();
  qlog::ScopedSink attached{capture};
  InputConfigCache cache;
  std::shared_ptr<CaptureControl> control = std::make_shared<CaptureControl>();
  std::shared_ptr<std::atomic<bool>> stream_error = std::make_shared<std::atomic<bool>>(false);

  BuiltInputStream build(AudioDevice& device, std::optional<std::size_t> channel = std::nullopt) {
    return build_input_stream(device, cache, channel, control, stream_error);
  }
  std::string error_of(AudioDevice& device) {
    try {
      build(device);
    } catch (const InputStreamError& error) {
      return error.what();
    }
    return "no error";
  }
};

TEST(BuildInputStream, PlaysAnEmptyTwoSecondRingAndLogsTheDevice) {
  StreamHarness h;
  FakeAudioDevice device(device_script(F::F32, 2, 44100));
  BuiltInputStream built = h.build(device);
  EXPECT_EQ(built.sample_rate, 44100u);
  EXPECT_EQ(built.consumer.capacity(), 88200u);
  EXPECT_EQ(built.consumer.readable(), 0u);
  ASSERT_NE(device.stream(), nullptr);
  EXPECT_TRUE(device.stream()->playing());
  EXPECT_EQ(device.stream()->config().channels, 2);
  EXPECT_EQ(device.stream()->config().sample_rate, 44100u);
  EXPECT_TRUE(h.capture->contains(qlog::Level::Info, "Using device: USB Mic\nSample rate: 44100\nChannels: 2\nFormat: F32"));
  EXPECT_TRUE(h.capture->contains(qlog::Level::Info, "Averaging all 2 input channels"));
  for (const auto& record : h.capture->records()) EXPECT_EQ(record.target, "quorvel_lib::audio_toolkit::audio::recorder");
}

TEST(BuildInputStream, ChannelChoiceReachesTheCallback) {
  struct Case {
    const char* label;
    std::uint16_t channels;
    std::optional<std::size_t> selected;
    qlog::Level level;
    const char* line;
    std::vector<float> expected;
  };
  const std::vector<std::int16_t> stereo{16384, -8192, 8192, 0};
  const Case cases[] = {
      {"channel 0 on stereo", 2, 0, qlog::Level::Info, "Using selected input channel: 1", {0.5f, 0.25f}},
      {"channel 3 on stereo", 2, 3, qlog::Level::Warn,
       "Selected input channel 4 is out of range for a 2-channel device; averaging all channels instead",
       {0.125f, 0.125f}},
      {"mono with channel 1", 1, 1, qlog::Level::Warn,
       "Selected input channel 2 is out of range for a 1-channel device; averaging all channels instead",
       {0.5f, -0.25f, 0.25f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StreamHarness h;
    FakeAudioDevice device(device_script(F::I16, c.channels));
    BuiltInputStream built = h.build(device, c.selected);
    EXPECT_TRUE(h.capture->contains(c.level, c.line));
    device.stream()->deliver<std::int16_t>(F::I16, stereo);
    EXPECT_EQ(drain(built.consumer), c.expected);
  }
}

TEST(BuildInputStream, EachCapturedFormatIsReadWithItsOwnType) {
  // One cache per device: the devices share a name.
  StreamHarness h;
  const std::vector<std::uint8_t> u8{128, 0};
  FakeAudioDevice u8_device(device_script(F::U8, 1));
  BuiltInputStream u8_built = h.build(u8_device);
  u8_device.stream()->deliver<std::uint8_t>(F::U8, u8);
  EXPECT_EQ(drain(u8_built.consumer), (std::vector<float>{0.0f, -1.0f}));

  const std::vector<std::int8_t> i8{127, -128};
  FakeAudioDevice i8_device(device_script(F::I8, 1));
  StreamHarness h8;
  BuiltInputStream i8_built = h8.build(i8_device);
  i8_device.stream()->deliver<std::int8_t>(F::I8, i8);
  EXPECT_EQ(drain(i8_built.consumer), (std::vector<float>{0.9921875f, -1.0f}));

  const std::vector<std::int32_t> i32{1 << 30};
  FakeAudioDevice i32_device(device_script(F::I32, 1));
  StreamHarness h32;
  BuiltInputStream i32_built = h32.build(i32_device);
  i32_device.stream()->deliver<std::int32_t>(F::I32, i32);
  EXPECT_EQ(drain(i32_built.consumer), (std::vector<float>{0.5f}));
}

TEST(BuildInputStream, FailuresGiveTheirTextsAndLeaveNoStream) {
  const F unsupported[] = {F::F64, F::I24, F::I64, F::U16, F::U32, F::U64};
  for (F format : unsupported) {
    StreamHarness h;
    FakeAudioDevice device(device_script(format));
    EXPECT_EQ(h.error_of(device), "Unsupported sample format: " + std::string(format_name(format)));
    EXPECT_EQ(device.stream(), nullptr);
  }
  StreamHarness h;
  FakeAudioDevice::Script no_default = device_script(F::F32);
  no_default.default_config.reset();
  FakeAudioDevice unreadable(no_default);
  EXPECT_EQ(h.error_of(unreadable), "Failed to fetch preferred config: no default input config");

  FakeAudioDevice::Script vanished = device_script(F::F32);
  vanished.build_error = "Device unavailable";
  FakeAudioDevice gone(vanished);
  EXPECT_EQ(h.error_of(gone), "Failed to build input stream: Device unavailable");

  FakeAudioDevice::Script stuck = device_script(F::F32);
  stuck.play_error = "Stream start refused";
  FakeAudioDevice refusing(stuck);
  EXPECT_EQ(h.error_of(refusing), "Failed to start microphone stream: Stream start refused");
  EXPECT_EQ(refusing.stream(), nullptr);
  EXPECT_FALSE(h.cache.lookup("USB Mic").has_value());
}

TEST(BuildInputStream, StreamErrorsOnlySetTheFlag) {
  StreamHarness h;
  FakeAudioDevice device(device_script(F::F32));
  BuiltInputStream built = h.build(device);
  EXPECT_FALSE(h.stream_error->load());
  device.stream()->fail("device disappeared");
  EXPECT_TRUE(h.stream_error->load());
}

TEST(BuildInputStream, SecondBuildOfANamedDeviceUsesTheCache) {
  StreamHarness h;
  FakeAudioDevice device(device_script(F::I16, 2));
  { BuiltInputStream first = h.build(device); }
  EXPECT_EQ(device.input_config_queries(), 1);
  EXPECT_EQ(h.cache.lookup("USB Mic"), (InputConfig{48000, 2, F::I16, std::nullopt}));
  h.capture->clear();
  BuiltInputStream second = h.build(device);
  EXPECT_EQ(device.input_config_queries(), 1);
  const auto debug = h.capture->messages(qlog::Level::Debug);
  ASSERT_EQ(debug.size(), 1u);
  EXPECT_NE(debug[0].find("(cached=true)"), std::string::npos) << debug[0];
  EXPECT_EQ(debug[0].rfind("mic worker init: fetch_config=", 0), 0u) << debug[0];
}

TEST(BuildInputStream, UnreadableNameNeverUsesOrFillsTheCache) {
  StreamHarness h;
  h.cache.store("USB Mic", InputConfig{16000, 1, F::U8, std::nullopt});
  FakeAudioDevice::Script script = device_script(F::F32, 1);
  script.name.reset();
  FakeAudioDevice device(script);
  { BuiltInputStream first = h.build(device); }
  BuiltInputStream second = h.build(device);
  EXPECT_EQ(device.input_config_queries(), 2);
  EXPECT_EQ(device.stream()->format(), F::F32);
  EXPECT_EQ(h.cache.lookup("USB Mic")->sample_format, F::U8);
  EXPECT_FALSE(h.cache.lookup("").has_value());
  for (const auto& line : h.capture->messages(qlog::Level::Debug)) {
    EXPECT_NE(line.find("(cached=false)"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace quorvel::audio
