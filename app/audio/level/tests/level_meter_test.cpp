#include "audio/level/level_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quorvel::audio {
namespace {

// Collects every set of levels the meter reports.
struct Collected {
  std::vector<std::vector<float>> sets;
  LevelCallback callback() {
    return [this](std::vector<float> levels) { sets.push_back(std::move(levels)); };
  }
};

std::vector<float> sine(double hz, double amplitude, std::uint32_t rate, std::size_t count) {
  std::vector<float> x(count);
  for (std::size_t i = 0; i < count; ++i) {
    x[i] =
        static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return x;
}

// The levels of one block, recomputed in double precision with a plain DFT.
std::vector<double> reference_levels(const std::vector<float>& block, std::uint32_t rate) {
  const std::size_t n = block.size();
  double mean = 0.0;
  for (float v : block) mean += v;
  mean /= static_cast<double>(n);
  std::vector<double> x(n);
  for (std::size_t i = 0; i < n; ++i) {
    const double window = 0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n));
    x[i] = (block[i] - mean) * window;
  }
  const double nyquist = rate / 2.0, low = std::min(400.0, nyquist), high = std::min(4000.0, nyquist);
  std::vector<double> levels(16, 0.0);
  for (int j = 0; j < 16; ++j) {
    const auto bin = [&](double hz) { return static_cast<std::size_t>(hz * n / rate); };
    const std::size_t start = bin(low + std::pow(j / 16.0, 2) * (high - low));
    const std::size_t stop = bin(low + std::pow((j + 1) / 16.0, 2) * (high - low));
    const std::size_t first = std::min(n / 2, start), end = std::min(n / 2, stop > start ? stop : start + 1);
    if (first >= end) continue;
    double power = 0.0;
    for (std::size_t k = first; k < end; ++k) {
      std::complex<double> sum = 0.0;
      for (std::size_t i = 0; i < n; ++i) sum += x[i] * std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
      power += std::norm(sum);
    }
    power /= static_cast<double>(end - first);
    const double db = power > 1e-12 ? 20.0 * std::log10(std::sqrt(power) / n) : -80.0;
    const double a = std::clamp((db + 68.0) / 38.0, 0.0, 1.0);
    levels[j] = std::clamp(std::pow(1.3 * a, 0.7), 0.0, 1.0);
  }
  for (int j = 1; j < 15; ++j) levels[j] = 0.15 * levels[j - 1] + 0.7 * levels[j] + 0.15 * levels[j + 1];
  return levels;
}

// Centre frequency of band j, halfway between its edges on the quadratic scale.
double band_centre(int j, std::uint32_t rate) {
  const double high = std::min(4000.0, rate / 2.0);
  return 400.0 + std::pow((j + 0.5) / 16.0, 2) * (high - 400.0);
}

TEST(LevelMeter, AnalysisSizeIsThePowerOfTwoNearestAThirtiethOfASecond) {
  const struct {
    std::uint32_t rate;
    std::size_t size;
  } cases[] = {{8'000, 256},   {16'000, 512},  {22'050, 512},  {24'000, 1024},
               {44'100, 1024}, {48'000, 2048}, {96'000, 2048}, {11'520, 256}};  // 384: tie, smaller wins
  for (const auto& c : cases) {
    EXPECT_EQ(LevelMeter::analysis_size_for(c.rate), c.size) << c.rate;
    EXPECT_EQ(LevelMeter(c.rate, {}).analysis_size(), c.size) << c.rate;
  }
}

TEST(LevelMeter, BandsSpanFourHundredHertzToFourKilohertzOrTheNyquistFrequency) {
  const struct {
    std::uint32_t rate;
    std::size_t first_bin, end_bin;  // of band 0 and band 15
  } cases[] = {
      {48'000, 17, 170},  // 400 Hz and 4,000 Hz at 2048 points
      {16'000, 12, 128},  // 4,000 Hz is the Nyquist frequency
      {8'000, 12, 128},
      {6'000, 17, 128},  // upper edge 3,000 Hz
  };
  for (const auto& c : cases) {
    LevelMeter meter(c.rate, {});
    const auto& bands = meter.bands();
    ASSERT_EQ(bands.size(), 16u);
    EXPECT_EQ(bands.front().first, c.first_bin) << c.rate;
    EXPECT_EQ(bands.back().end, c.end_bin) << c.rate;
    for (std::size_t j = 1; j < bands.size(); ++j) {
      EXPECT_LT(bands[j].first, bands[j].end) << c.rate << " band " << j;
      EXPECT_GE(bands[j].first, bands[j - 1].first) << c.rate << " band " << j;
    }
  }
}

TEST(LevelMeter, SilenceAndConstantInputShowNoLevel) {
  for (float value : {0.0f, 0.5f, -0.25f}) {
    Collected collected;
    LevelMeter meter(48'000, collected.callback());
    meter.feed(std::vector<float>(2048, value));
    ASSERT_EQ(collected.sets.size(), 1u);
    EXPECT_EQ(collected.sets[0], std::vector<float>(16, 0.0f)) << value;
  }
}

TEST(LevelMeter, ToneInsideABandLightsThatBandAndItsSmoothedNeighbourAndMatchesTheReference) {
  for (std::uint32_t rate : {16'000u, 44'100u, 48'000u}) {
    for (int j = 1; j <= 14; ++j) {
      Collected collected;
      LevelMeter meter(rate, collected.callback());
      const std::vector<float> block = sine(band_centre(j, rate), 1.0, rate, meter.analysis_size());
      meter.feed(block);
      ASSERT_EQ(collected.sets.size(), 1u);
      const std::vector<float>& levels = collected.sets[0];
      EXPECT_GE(levels[j], 0.7f) << rate << " Hz, band " << j;
      // Band 15 is not smoothed, so only bands up to 14 are lifted by their lower neighbour.
      if (j < 14) {
        EXPECT_GT(levels[j + 1], 0.0f) << rate << " Hz, band " << j;
      }
      const std::vector<double> reference = reference_levels(block, rate);
      for (int k = 0; k < 16; ++k)
        EXPECT_NEAR(levels[k], reference[k], 2e-3) << rate << " Hz, band " << j << "/" << k;
    }
  }
}

TEST(LevelMeter, QuietMixturesMatchTheReference) {
  // Levels inside the display range, away from both clamps.
  std::vector<float> block = sine(700.0, 0.004, 44'100, 1024);
  const std::vector<float> second = sine(2500.0, 0.01, 44'100, 1024);
  for (std::size_t i = 0; i < block.size(); ++i)
    block[i] += second[i] + 0.001f * static_cast<float>((i * 7919) % 13) - 0.006f;
  Collected collected;
  LevelMeter meter(44'100, collected.callback());
  meter.feed(block);
  ASSERT_EQ(collected.sets.size(), 1u);
  const std::vector<double> reference = reference_levels(block, 44'100);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(collected.sets[0][k], reference[k], 2e-3) << k;
  EXPECT_TRUE(std::any_of(collected.sets[0].begin(), collected.sets[0].end(),
                          [](float v) { return v > 0.05f && v < 0.95f; }));
}

TEST(LevelMeter, EachBlockEmptiesTheWholeBuffer) {
  Collected collected;
  LevelMeter meter(48'000, collected.callback());
  meter.feed(std::vector<float>(2400, 0.1f));
  EXPECT_EQ(collected.sets.size(), 1u);
  // The 352 samples past the block were dropped: 1,696 more do not complete a block.
  meter.feed(std::vector<float>(1696, 0.1f));
  EXPECT_EQ(collected.sets.size(), 1u);
  meter.feed(std::vector<float>(352, 0.1f));
  EXPECT_EQ(collected.sets.size(), 2u);
}

TEST(LevelMeter, ShortRunsWaitForAWholeBlockAndClearForgetsThem) {
  Collected collected;
  LevelMeter meter(48'000, collected.callback());
  meter.feed(std::vector<float>(1000, 0.1f));
  EXPECT_TRUE(collected.sets.empty());
  meter.feed(std::vector<float>(1048, 0.1f));
  EXPECT_EQ(collected.sets.size(), 1u);

  meter.feed(std::vector<float>(1000, 0.1f));
  meter.clear();
  meter.feed(std::vector<float>(1048, 0.1f));
  EXPECT_EQ(collected.sets.size(), 1u);
}

}  // namespace
}  // namespace quorvel::audio
