#include "audio/sounds/sound_player.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio/testing/fake_device_layer.h"
#include "audio/sounds/sound_error.h"

namespace quorvel::audio {
namespace {

using namespace std::chrono_literals;

FakeAudioDevice::Script speakers(std::uint16_t channels = 1, std::uint32_t rate = 8000) {
  return {.name = "Speakers",
          .outputs = {ConfigRange{8000, 48000, channels, InputSampleFormat::F32, std::nullopt}},
          .default_output = OutputConfig{rate, channels, InputSampleFormat::I16}};
}

// Half a second of mono samples at 8 kHz.
DecodedSound ramp() {
  DecodedSound sound{8000, 1, {}};
  for (int i = 0; i < 4000; ++i) sound.samples.push_back(0.4f * static_cast<float>(i % 100) / 100.0f - 0.2f);
  return sound;
}

TEST(SoundPlayer, TheStoredVolumeIsAGainWithinZeroToTwo) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    float stored;
    float gain;
  } cases[] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {2.0f, 2.0f}, {10.0f, 2.0f}, {-1.0f, 0.0f}, {nan, 1.0f},
               {std::numeric_limits<float>::infinity(), 2.0f}};
  for (const auto& c : cases) EXPECT_EQ(playback_gain(c.stored), c.gain) << c.stored;
}

TEST(SoundPlayer, PlaysEverySampleScaledByTheGain) {
  const DecodedSound sound = ramp();
  for (float gain : {0.0f, 0.5f, 1.0f, 2.0f}) {
    FakeAudioDevice device(speakers());
    play_sound_on(device, sound, gain);
    ASSERT_EQ(device.played().size(), sound.samples.size()) << gain;
    for (std::size_t i = 0; i < sound.samples.size(); ++i) {
      ASSERT_EQ(device.played()[i], sound.samples[i] * gain) << "gain " << gain << " sample " << i;
    }
  }
}

TEST(SoundPlayer, OpensTheDevicesDefaultRateAndChannels) {
  FakeAudioDevice device(speakers(2, 48000));
  play_sound_on(device, ramp(), 1.0f);
  ASSERT_EQ(device.output_streams().size(), 1u);
  EXPECT_EQ(device.output_streams()[0].channels, 2);
  EXPECT_EQ(device.output_streams()[0].sample_rate, 48000u);
  EXPECT_EQ(device.played().size(), 2u * 6u * 4000u);
}

TEST(SoundPlayer, AStalledDeviceEndsThePlaybackWithAnErrorAfterTheSoundsLengthAndTheMargin) {
  FakeAudioDevice device(speakers());
  device.script().output_stalls = true;
  try {
    play_sound_on(device, ramp(), 1.0f, 1500ms);
    ADD_FAILURE() << "a stalled playback returned";
  } catch (const SoundError& error) {
    EXPECT_STREQ(error.what(), "playback did not end within 2s");
  }
  EXPECT_EQ(device.playback_waits(), (std::vector<std::chrono::milliseconds>{2000ms}));
}

TEST(SoundPlayer, DeviceFailuresAreReported) {
  FakeAudioDevice no_config(speakers());
  no_config.script().default_output.reset();
  EXPECT_THROW(play_sound_on(no_config, ramp(), 1.0f), DeviceError);

  FakeAudioDevice no_stream(speakers());
  no_stream.script().build_output_error = "device busy";
  EXPECT_THROW(play_sound_on(no_stream, ramp(), 1.0f), DeviceError);

  FakeAudioDevice no_start(speakers());
  no_start.script().play_error = "device gone";
  EXPECT_THROW(play_sound_on(no_start, ramp(), 1.0f), DeviceError);
}

}  // namespace
}  // namespace quorvel::audio
