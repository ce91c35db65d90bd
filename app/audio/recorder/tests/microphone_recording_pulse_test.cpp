// Recordings from a PulseAudio daemon that the test starts in a private runtime folder, whose
// default source is a 1 kHz sine (amplitude 0.5) at the device rate under test.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include "audio/device/pulse_audio_layer.h"
#include "audio/recorder/audio_recorder.h"
#include "audio/testing/private_pulse_server.h"

namespace quorvel::audio {
namespace {

constexpr double kTone = 1000.0;
constexpr std::size_t kWanted = 32'000;  // two seconds at 16 kHz

struct ToneFit {
  double amplitude;
  double residual_rms;
};

// Least-squares fit of a 1 kHz sine at 16 kHz over x, and what the fit leaves unexplained.
ToneFit fit_tone(const std::vector<float>& x, std::size_t from, std::size_t count) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const double phase = 2.0 * std::numbers::pi * kTone * static_cast<double>(i) / 16'000.0;
    const double s = std::sin(phase), c = std::cos(phase);
    ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  double residual = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const double phase = 2.0 * std::numbers::pi * kTone * static_cast<double>(i) / 16'000.0;
    const double e = x[i] - (a * std::sin(phase) + b * std::cos(phase));
    residual += e * e;
  }
  return {std::hypot(a, b), std::sqrt(residual / static_cast<double>(count))};
}

class MicrophoneRecordingFromPulse : public ::testing::TestWithParam<int> {
 protected:
  testing::PrivatePulseServer pulse_;
};

TEST_P(MicrophoneRecordingFromPulse, RecordsTheSineSourceAtSixteenKilohertzWithItsLevels) {
  const int rate = GetParam();
  QUORVEL_START_PULSE(
      pulse_,
      {"module-sine-source source_name=quorvel_sine rate=" + std::to_string(rate) + " frequency=1000"});
  ASSERT_TRUE(pulse_.set_default_source("quorvel_sine"));

  std::mutex mutex;
  std::condition_variable changed;
  std::size_t passed_on = 0;
  std::vector<std::vector<float>> levels;
  AudioRecorderOptions options{.host = std::make_shared<PulseAudioHost>()};
  options.frame_callback = [&](std::span<const float> kept) {
    std::lock_guard lock(mutex);
    passed_on += kept.size();
    changed.notify_all();
  };
  options.level_callback = [&](std::vector<float> set) {
    std::lock_guard lock(mutex);
    levels.push_back(std::move(set));
  };
  AudioRecorder recorder(std::move(options));
  recorder.spawn_microphone_worker();
  ASSERT_EQ(recorder.opened_device()->device->default_input_config().sample_rate,
            static_cast<std::uint32_t>(rate));

  ReadinessReceiver ready = recorder.start(VadMode::Off);
  EXPECT_TRUE(ready.recv_blocking().has_value());
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return passed_on >= kWanted; }))
        << "the source delivered " << passed_on << " samples";
  }
  const std::vector<float> recorded = recorder.stop();
  recorder.close();
  ASSERT_GE(recorded.size(), kWanted);

  // Block by block after the first 100 ms: a 0.5 sine at 1 kHz and nothing else.
  const std::size_t block = 1'600;
  std::size_t clean = 0, blocks = 0;
  for (std::size_t from = block; from + block <= recorded.size() - 480; from += block, ++blocks) {
    const ToneFit fit = fit_tone(recorded, from, block);
    if (std::fabs(fit.amplitude - 0.5) < 0.02 && fit.residual_rms < 0.01) ++clean;
  }
  EXPECT_GE(clean * 10, blocks * 9) << clean << " of " << blocks << " blocks match the tone";

  ASSERT_FALSE(levels.empty());
  LevelMeter meter(static_cast<std::uint32_t>(rate), {});
  const std::size_t tone_bin = static_cast<std::size_t>(kTone * meter.analysis_size() / rate);
  const std::vector<float>& last = levels.back();
  const std::size_t loudest =
      static_cast<std::size_t>(std::max_element(last.begin(), last.end()) - last.begin());
  EXPECT_LE(meter.bands()[loudest].first, tone_bin);
  EXPECT_GT(meter.bands()[loudest].end, tone_bin);
}

INSTANTIATE_TEST_SUITE_P(DeviceRates, MicrophoneRecordingFromPulse, ::testing::Values(44'100, 48'000));

}  // namespace
}  // namespace quorvel::audio
