#include "audio/sounds/sound_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace quorvel::audio {
namespace {

TEST(SoundConversion, MapsChannelsFrameByFrame) {
  const struct {
    DecodedSound in;
    std::uint16_t channels;
    std::vector<float> out;
  } cases[] = {
      {{8000, 1, {0.1f, -0.2f}}, 2, {0.1f, 0.1f, -0.2f, -0.2f}},
      {{8000, 2, {0.1f, 0.3f, -0.2f, 0.4f}}, 1, {0.2f, 0.1f}},
      {{8000, 3, {0.3f, 0.6f, 0.9f}}, 1, {0.6f}},
      {{8000, 3, {0.1f, 0.2f, 0.3f}}, 2, {0.1f, 0.2f}},
      {{8000, 2, {0.1f, 0.2f}}, 4, {0.1f, 0.2f, 0.1f, 0.2f}},
      {{8000, 2, {0.1f, 0.2f}}, 2, {0.1f, 0.2f}},
  };
  for (const auto& c : cases) {
    const DecodedSound out = convert_sound(c.in, 8000, c.channels);
    EXPECT_EQ(out.channels, c.channels);
    ASSERT_EQ(out.samples.size(), c.out.size());
    for (std::size_t i = 0; i < c.out.size(); ++i) EXPECT_FLOAT_EQ(out.samples[i], c.out[i]) << i;
  }
}

// A 440 Hz tone at 8 kHz against the same tone computed at the new rate.
TEST(SoundConversion, ResamplesToTheStreamRate) {
  for (std::uint32_t rate : {16000u, 44100u, 48000u}) {
    DecodedSound tone{8000, 1, {}};
    for (int i = 0; i < 8000; ++i) tone.samples.push_back(0.5f * std::sin(2.0 * std::numbers::pi * 440.0 * i / 8000.0));
    const DecodedSound out = convert_sound(tone, rate, 1);
    EXPECT_EQ(out.sample_rate, rate);
    EXPECT_NEAR(static_cast<double>(out.samples.size()), rate, 2.0) << rate;
    // Away from the edges, where the filter has no history.
    double worst = 0.0;
    for (std::size_t i = rate / 10; i < out.samples.size() - rate / 10; ++i) {
      const double expected = 0.5 * std::sin(2.0 * std::numbers::pi * 440.0 * static_cast<double>(i) / rate);
      worst = std::max(worst, std::fabs(out.samples[i] - expected));
    }
    EXPECT_LT(worst, 2e-3) << rate;
  }
}

}  // namespace
}  // namespace quorvel::audio
