// Captures through PortAudio from a PulseAudio daemon that the test starts in a private
// runtime folder: a 1 kHz sine source (amplitude 0.5) as the default source.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "audio/device/build_input_stream.h"
#include "audio/device/device_listing.h"
#include "audio/device/portaudio_layer.h"
#include "audio/testing/keep_alsa_plugins_loaded.h"
#include "audio/testing/private_pulse_server.h"
#include "audio/testing/signal_measures.h"
#include "capture_test_support.h"
#include "support/ci_prerequisite.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;
using testing::PrivatePulseServer;

class PortAudioPulseCapture : public ::testing::Test {
 protected:
  PortAudioPulseCapture() { testing::keep_alsa_plugins_loaded(); }
  PrivatePulseServer pulse_;
};

const std::vector<std::string> kSineAndNullSinkModules = {"module-sine-source source_name=quorvel_sine rate=48000 frequency=1000",
                                           "module-null-sink sink_name=quorvel_null rate=48000 channels=1"};

TEST_F(PortAudioPulseCapture, RecordsTheSineSourceThroughTheRing) {
  QUORVEL_START_PULSE(pulse_, kSineAndNullSinkModules);
  ASSERT_TRUE(pulse_.set_default_source("quorvel_sine"));
  PortAudioHost host;
  const auto inputs = list_input_devices(host);
  const auto pulse = find_named(inputs, "pulse");
  ASSERT_TRUE(pulse) << "PortAudio lists no \"pulse\" input device";
  EXPECT_TRUE(find_named(list_output_devices(host), "pulse"));

  InputConfigCache cache;
  auto control = std::make_shared<CaptureControl>();
  auto stream_error = std::make_shared<std::atomic<bool>>(false);
  BuiltInputStream built = build_input_stream(*pulse->device, cache, std::nullopt, control, stream_error);
  const double rate = built.sample_rate;
  const std::vector<float> samples = read_ring(built, 2 * built.sample_rate);
  ASSERT_EQ(samples.size(), 2u * built.sample_rate);
  EXPECT_FALSE(stream_error->load());

  // The second second, past any start-up silence.
  const std::vector<float> steady(samples.begin() + built.sample_rate, samples.end());
  EXPECT_NEAR(testing::rms(steady), 0.5 / std::sqrt(2.0), 0.02);
  const double tone = testing::goertzel_power(steady, 1000.0, rate);
  for (double other : {250.0, 500.0, 1500.0, 2000.0, 4000.0}) {
    EXPECT_GT(tone, 1000.0 * testing::goertzel_power(steady, other, rate)) << other << " Hz";
  }
  EXPECT_TRUE(cache.lookup("pulse").has_value());
}

TEST_F(PortAudioPulseCapture, RecordsSpeechPlayedIntoTheNullSink) {
  const fs::path wav = pulse_.root() / "speech.wav";
  if (!testing::write_speech_wav("The quick brown fox jumps over the lazy dog", wav)) {
    QUORVEL_MISSING_PREREQUISITE("espeak-ng cannot write speech here");
  }
  QUORVEL_START_PULSE(pulse_, kSineAndNullSinkModules);
  ASSERT_TRUE(pulse_.set_default_source("quorvel_null.monitor"));
  PortAudioHost host;
  const auto pulse = find_named(list_input_devices(host), "pulse");
  ASSERT_TRUE(pulse);
  InputConfigCache cache;
  BuiltInputStream built = build_input_stream(*pulse->device, cache, std::nullopt, std::make_shared<CaptureControl>(),
                                              std::make_shared<std::atomic<bool>>(false));
  const std::vector<float> reference = testing::read_resampled_mono(wav, static_cast<int>(built.sample_rate));
  ASSERT_FALSE(reference.empty());
  testing::Playback playback = pulse_.start_playing("quorvel_null", wav);
  const std::vector<float> captured = read_ring(built, reference.size() + built.sample_rate);
  EXPECT_TRUE(playback.wait()) << pulse_.log();
  ASSERT_EQ(captured.size(), reference.size() + built.sample_rate);
  EXPECT_GT(testing::best_correlation(captured, reference), 0.9);
}

// No daemon runs: PortAudio drops the "pulse" device, which it cannot open.
TEST_F(PortAudioPulseCapture, WithoutAnAudioServerThePulseDeviceIsNotListed) {
  PortAudioHost host;
  EXPECT_FALSE(find_named(list_input_devices(host), "pulse"));
  EXPECT_FALSE(find_named(list_output_devices(host), "pulse"));
}

// The device was listed while the daemon ran; once it is gone, building fails with its error.
TEST_F(PortAudioPulseCapture, WhenTheAudioServerVanishesBuildingFailsWithItsError) {
  QUORVEL_START_PULSE(pulse_, kSineAndNullSinkModules);
  ASSERT_TRUE(pulse_.set_default_source("quorvel_sine"));
  PortAudioHost host;
  const auto pulse = find_named(list_input_devices(host), "pulse");
  ASSERT_TRUE(pulse) << "PortAudio lists no \"pulse\" input device";
  pulse_.kill();
  InputConfigCache cache;
  try {
    BuiltInputStream built = build_input_stream(*pulse->device, cache, std::nullopt, std::make_shared<CaptureControl>(),
                                                std::make_shared<std::atomic<bool>>(false));
    ADD_FAILURE() << "a stream opened without an audio server";
  } catch (const InputStreamError& error) {
    const std::string text = error.what();
    EXPECT_TRUE(text.starts_with("Failed to build input stream: ") ||
                text.starts_with("Failed to start microphone stream: ") ||
                text.starts_with("Failed to fetch preferred config: "))
        << text;
  }
}

}  // namespace
}  // namespace quorvel::audio
