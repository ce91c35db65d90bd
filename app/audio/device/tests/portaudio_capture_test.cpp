// Captures through PortAudio from a PulseAudio daemon that the test starts in a private
// runtime folder: a 1 kHz sine source (amplitude 0.5) as the default source.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio/device/build_input_stream.h"
#include "audio/device/device_listing.h"
#include "audio/device/portaudio_layer.h"
#include "audio/testing/keep_alsa_plugins_loaded.h"
#include "audio/testing/private_pulse_server.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;
using testing::PrivatePulseServer;

class PortAudioPulseCapture : public ::testing::Test {
 protected:
  PortAudioPulseCapture() { testing::keep_alsa_plugins_loaded(); }
  PrivatePulseServer pulse_;
};

const std::vector<std::string> kModules = {"module-sine-source source_name=quorvel_sine rate=48000 frequency=1000",
                                           "module-null-sink sink_name=quorvel_null rate=48000 channels=1"};

std::optional<DeviceListEntry> find_named(const std::vector<DeviceListEntry>& entries, const std::string& name) {
  for (const auto& entry : entries) {
    if (entry.name == name) return entry;
  }
  return std::nullopt;
}

// Power of one frequency (Goertzel), normalised by the length.
double goertzel_power(const std::vector<float>& x, double frequency, double rate) {
  const double coefficient = 2.0 * std::cos(2.0 * std::numbers::pi * frequency / rate);
  double s1 = 0.0, s2 = 0.0;
  for (float v : x) {
    const double s = v + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double n = static_cast<double>(x.size());
  return (s1 * s1 + s2 * s2 - coefficient * s1 * s2) / (n * n);
}

std::vector<float> capture(BuiltInputStream& built, std::size_t wanted) {
  std::vector<float> samples;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (samples.size() < wanted && std::chrono::steady_clock::now() < give_up) {
    auto [first, second] = built.consumer.peek(wanted - samples.size());
    samples.insert(samples.end(), first.begin(), first.end());
    samples.insert(samples.end(), second.begin(), second.end());
    built.consumer.advance(first.size() + second.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return samples;
}

TEST_F(PortAudioPulseCapture, RecordsTheSineSourceThroughTheRing) {
  QUORVEL_START_PULSE_OR_SKIP(pulse_, kModules);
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
  const std::vector<float> samples = capture(built, 2 * built.sample_rate);
  ASSERT_EQ(samples.size(), 2u * built.sample_rate);
  EXPECT_FALSE(stream_error->load());

  // The second second, past any start-up silence.
  const std::vector<float> steady(samples.begin() + built.sample_rate, samples.end());
  double energy = 0.0;
  for (float v : steady) energy += static_cast<double>(v) * v;
  EXPECT_NEAR(std::sqrt(energy / static_cast<double>(steady.size())), 0.5 / std::sqrt(2.0), 0.02);
  const double tone = goertzel_power(steady, 1000.0, rate);
  for (double other : {250.0, 500.0, 1500.0, 2000.0, 4000.0}) {
    EXPECT_GT(tone, 1000.0 * goertzel_power(steady, other, rate)) << other << " Hz";
  }
  EXPECT_TRUE(cache.lookup("pulse").has_value());
}

std::size_t onset(const std::vector<float>& x) {
  std::size_t i = 0;
  while (i < x.size() && std::fabs(x[i]) < 0.01f) ++i;
  return i;
}

// Best normalised correlation of `reference` against `captured` near the aligned onsets.
double best_correlation(const std::vector<float>& captured, const std::vector<float>& reference) {
  const long base = static_cast<long>(onset(captured)) - static_cast<long>(onset(reference));
  double best = -1.0;
  for (long lag = base - 300; lag <= base + 300; ++lag) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const long j = static_cast<long>(i) + lag;
      const double x = j >= 0 && j < static_cast<long>(captured.size()) ? captured[static_cast<std::size_t>(j)] : 0.0;
      xy += x * reference[i];
      xx += x * x;
      yy += static_cast<double>(reference[i]) * reference[i];
    }
    if (xx > 0.0 && yy > 0.0) best = std::max(best, xy / std::sqrt(xx * yy));
  }
  return best;
}

TEST_F(PortAudioPulseCapture, RecordsSpeechPlayedIntoTheNullSink) {
  const fs::path wav = pulse_.root() / "speech.wav";
  if (!testing::write_speech_wav("The quick brown fox jumps over the lazy dog", wav)) {
    GTEST_SKIP() << "espeak-ng cannot write speech here";
  }
  QUORVEL_START_PULSE_OR_SKIP(pulse_, kModules);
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
  const std::vector<float> captured = capture(built, reference.size() + built.sample_rate);
  EXPECT_TRUE(playback.wait()) << pulse_.log();
  ASSERT_EQ(captured.size(), reference.size() + built.sample_rate);
  EXPECT_GT(best_correlation(captured, reference), 0.9);
}

// No daemon runs: the "pulse" device is either not listed or fails to open, never crashes.
TEST_F(PortAudioPulseCapture, WithoutAnAudioServerBuildingFailsWithItsError) {
  PortAudioHost host;
  for (const auto& entry : list_input_devices(host)) {
    if (entry.name != "pulse") continue;
    InputConfigCache cache;
    try {
      BuiltInputStream built = build_input_stream(*entry.device, cache, std::nullopt, std::make_shared<CaptureControl>(),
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
}

}  // namespace
}  // namespace quorvel::audio
