// The PulseAudio device layer against a daemon the test starts in a private runtime folder:
// a 1 kHz sine source and two null sinks, whose monitors are sources too.
#include "audio/device/pulse_audio_layer.h"

#include <gtest/gtest.h>

#include "audio/device/tests/device_rows.h"

#include <atomic>
#include <cmath>
#include <filesystem>
#include <future>
#include <numbers>
#include <string>
#include <vector>

#include "audio/device/audio_host.h"
#include "audio/device/build_input_stream.h"
#include "audio/device/choose_input_config.h"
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
using F = InputSampleFormat;

constexpr const char* kSine = "Sine source at 1000 Hz";
constexpr const char* kSpeakers = "QuorvelSpeakers";
constexpr const char* kHeadphones = "QuorvelHeadphones";
const std::vector<std::string> kSineAndTwoSinkModules = {
    "module-sine-source source_name=quorvel_sine rate=48000 frequency=1000",
    "module-null-sink sink_name=quorvel_speakers sink_properties=device.description=QuorvelSpeakers rate=48000 "
    "channels=2",
    "module-null-sink sink_name=quorvel_headphones sink_properties=device.description=QuorvelHeadphones rate=44100 "
    "channels=1 format=float32le"};

class PulseAudioLayer : public ::testing::Test {
 protected:
  testing::PrivatePulseServer pulse_;
};

BuiltInputStream capture_from(AudioDevice& device) {
  InputConfigCache cache;
  return build_input_stream(device, cache, std::nullopt, std::make_shared<CaptureControl>(),
                            std::make_shared<std::atomic<bool>>(false));
}

TEST_F(PulseAudioLayer, ListsEverySourceAndSinkWithTheServersDefaults) {
  QUORVEL_START_PULSE(pulse_, kSineAndTwoSinkModules);
  ASSERT_TRUE(pulse_.set_default_source("quorvel_sine"));
  ASSERT_TRUE(pulse_.set_default_sink("quorvel_headphones"));
  PulseAudioHost host;
  EXPECT_EQ(rows(list_input_devices(host)), (std::vector<DeviceRow>{{"0", kSine, true},
                                                              {"1", "Monitor of QuorvelSpeakers", false},
                                                              {"2", "Monitor of QuorvelHeadphones", false}}));
  EXPECT_EQ(rows(list_output_devices(host)), (std::vector<DeviceRow>{{"0", kSpeakers, false}, {"1", kHeadphones, true}}));
}

TEST_F(PulseAudioLayer, ConfigurationsFollowEachDevicesSampleSpecification) {
  QUORVEL_START_PULSE(pulse_, kSineAndTwoSinkModules);
  PulseAudioHost host;
  const auto sine = find_named(list_input_devices(host), kSine);
  const auto monitor = find_named(list_input_devices(host), "Monitor of QuorvelSpeakers");
  const auto speakers = find_named(list_output_devices(host), kSpeakers);
  const auto headphones = find_named(list_output_devices(host), kHeadphones);
  ASSERT_TRUE(sine && monitor && speakers && headphones);

  EXPECT_EQ(sine->device->default_input_config(), (InputConfig{48000, 1, F::F32, std::nullopt}));
  // The monitor delivers 16-bit samples; the server converts, so capture takes F32.
  EXPECT_EQ(monitor->device->default_input_config(), (InputConfig{48000, 2, F::I16, std::nullopt}));
  EXPECT_EQ(choose_input_config(*monitor->device), (InputConfig{48000, 2, F::F32, std::nullopt}));
  EXPECT_EQ(speakers->device->default_output_config(), (OutputConfig{48000, 2, F::I16}));
  EXPECT_EQ(headphones->device->default_output_config(), (OutputConfig{44100, 1, F::F32}));
  EXPECT_THROW(speakers->device->default_input_config(), DeviceError);
  EXPECT_THROW(sine->device->default_output_config(), DeviceError);
  EXPECT_TRUE(sine->device->supported_output_configs().empty());
}

TEST_F(PulseAudioLayer, RecordsSpeechPlayedIntoASinkFromItsMonitor) {
  const fs::path wav = pulse_.root() / "speech.wav";
  if (!testing::write_speech_wav("The quick brown fox jumps over the lazy dog", wav)) {
    QUORVEL_MISSING_PREREQUISITE("espeak-ng cannot write speech here");
  }
  QUORVEL_START_PULSE(pulse_, kSineAndTwoSinkModules);
  PulseAudioHost host;
  const auto monitor = find_named(list_input_devices(host), "Monitor of QuorvelSpeakers");
  ASSERT_TRUE(monitor);
  BuiltInputStream built = capture_from(*monitor->device);
  const std::vector<float> reference = testing::read_resampled_mono(wav, static_cast<int>(built.sample_rate));
  ASSERT_GT(reference.size(), 2u * built.sample_rate);

  testing::Playback playback = pulse_.start_playing("quorvel_speakers", wav);
  const std::vector<float> captured = read_ring(built, reference.size() + built.sample_rate);
  EXPECT_TRUE(playback.wait()) << pulse_.log();
  ASSERT_EQ(captured.size(), reference.size() + built.sample_rate);
  EXPECT_GT(testing::best_correlation(captured, reference), 0.9);
}

TEST_F(PulseAudioLayer, PlaysEverySuppliedFrameBeforeReportingTheEnd) {
  QUORVEL_START_PULSE(pulse_, kSineAndTwoSinkModules);
  PulseAudioHost host;
  const auto monitor = find_named(list_input_devices(host), "Monitor of QuorvelHeadphones");
  const auto headphones = find_named(list_output_devices(host), kHeadphones);
  ASSERT_TRUE(monitor && headphones);
  BuiltInputStream built = capture_from(*monitor->device);
  // Drained while the tone plays: an idle null sink may take two seconds before it starts.
  auto recording = std::async(std::launch::async, [&built] { return read_ring(built, 4 * built.sample_rate); });

  // Half a second of 440 Hz at 0.5, handed out in whatever pieces the server asks for.
  const std::size_t total = 22050;
  std::size_t next = 0;
  auto stream = headphones->device->build_output_stream(StreamConfig{1, 44100}, [&](float* out, std::size_t frames) {
    const std::size_t n = std::min(frames, total - next);
    for (std::size_t i = 0; i < n; ++i, ++next) {
      out[i] = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(next) / 44100.0));
    }
    return n;
  });
  stream->play();
  ASSERT_TRUE(stream->wait_until_played(std::chrono::seconds(30)));
  EXPECT_EQ(next, total);

  const std::vector<float> captured = recording.get();
  const std::size_t start = testing::onset(captured, 0.1f);
  ASSERT_LT(start + total / 2, captured.size());
  const std::vector<float> tone(captured.begin() + static_cast<long>(start),
                                captured.begin() + static_cast<long>(start + total / 2));
  EXPECT_NEAR(testing::rms(tone), 0.5 / std::sqrt(2.0), 0.02);
  EXPECT_GT(testing::goertzel_power(tone, 440.0, built.sample_rate),
            1000.0 * testing::goertzel_power(tone, 1000.0, built.sample_rate));
}

TEST_F(PulseAudioLayer, AVanishedDeviceFailsItsStreamsAndItsNextOpening) {
  QUORVEL_START_PULSE(pulse_, kSineAndTwoSinkModules);
  PulseAudioHost host;
  const auto sine = find_named(list_input_devices(host), kSine);
  const auto speakers = find_named(list_output_devices(host), kSpeakers);
  ASSERT_TRUE(sine && speakers);

  std::promise<std::string> capture_failure;
  auto capture = sine->device->build_input_stream(
      StreamConfig{1, 48000}, F::F32, [](const InputBuffer&) {},
      [&capture_failure, reported = false](const std::string& message) mutable {
        if (!std::exchange(reported, true)) capture_failure.set_value(message);
      });
  capture->play();
  auto playback = speakers->device->build_output_stream(StreamConfig{2, 48000}, [](float* out, std::size_t frames) {
    std::fill(out, out + 2 * frames, 0.0f);
    return frames;  // never ends by itself
  });
  playback->play();

  ASSERT_TRUE(pulse_.unload_module("module-sine-source"));
  ASSERT_TRUE(pulse_.unload_module("module-null-sink"));
  auto failure = capture_failure.get_future();
  ASSERT_EQ(failure.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(failure.get().empty());
  EXPECT_THROW(playback->wait_until_played(std::chrono::seconds(30)), DeviceError);

  EXPECT_TRUE(list_input_devices(host).empty());
  EXPECT_TRUE(list_output_devices(host).empty());
  try {
    capture_from(*sine->device);
    ADD_FAILURE() << "a vanished device opened";
  } catch (const InputStreamError& error) {
    EXPECT_STREQ(error.what(), "Failed to fetch preferred config: No such entity");
  }
}

// A restarted server (PulseAudio's or PipeWire's) is reached again: the recording that ran fails
// with a reason, opening fails while no server answers, and once it is back the next recording
// records from it.
TEST_F(PulseAudioLayer, AfterTheServerRestartsTheNextRecordingRecordsAgain) {
  QUORVEL_START_PULSE(pulse_, kSineAndTwoSinkModules);
  ASSERT_TRUE(pulse_.set_default_source("quorvel_sine"));
  PulseAudioHost host;
  const auto sine = host.default_input_device();
  ASSERT_TRUE(sine);
  std::promise<std::string> capture_failure;
  auto capture = sine->build_input_stream(
      StreamConfig{1, 48000}, F::F32, [](const InputBuffer&) {},
      [&capture_failure, reported = false](const std::string& message) mutable {
        if (!std::exchange(reported, true)) capture_failure.set_value(message);
      });
  capture->play();

  pulse_.kill();
  auto failure = capture_failure.get_future();
  ASSERT_EQ(failure.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(failure.get().empty());
  EXPECT_THROW(host.default_input_device(), DeviceError);

  QUORVEL_START_PULSE(pulse_, kSineAndTwoSinkModules);
  ASSERT_TRUE(pulse_.set_default_source("quorvel_sine"));
  const auto again = host.default_input_device();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->name(), kSine);
  BuiltInputStream built = capture_from(*again);
  const std::vector<float> tone = read_ring(built, built.sample_rate / 2);
  ASSERT_EQ(tone.size(), built.sample_rate / 2);
  EXPECT_GT(testing::goertzel_power(tone, 1000.0, built.sample_rate),
            1000.0 * testing::goertzel_power(tone, 440.0, built.sample_rate));
}

TEST_F(PulseAudioLayer, WithoutAServerTheSystemLayerIsPortAudio) {
  testing::keep_alsa_plugins_loaded();
  EXPECT_THROW(PulseAudioHost(), DeviceError);
  EXPECT_NE(dynamic_cast<PortAudioHost*>(make_audio_host().get()), nullptr);
}

TEST_F(PulseAudioLayer, WithAServerTheSystemLayerIsPulseAudio) {
  QUORVEL_START_PULSE(pulse_, kSineAndTwoSinkModules);
  EXPECT_NE(dynamic_cast<PulseAudioHost*>(make_audio_host().get()), nullptr);
}

}  // namespace
}  // namespace quorvel::audio
