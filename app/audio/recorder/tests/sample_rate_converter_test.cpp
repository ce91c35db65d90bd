#include "audio/recorder/sample_rate_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

namespace quorvel::audio {
namespace {

constexpr std::size_t kChunk = SampleRateConverter::kInputChunk;

// Feeds `input` in whole chunks, then the rest as a partial chunk, then empty chunks until the
// output reaches floor(fed x out / in) + delay, keeping exactly that many samples.
std::vector<float> convert_all(SampleRateConverter& converter, const std::vector<float>& input,
                               std::uint32_t in_rate, std::uint32_t out_rate, int* flush_rounds = nullptr) {
  std::vector<float> output;
  std::size_t offset = 0;
  for (; offset + kChunk <= input.size(); offset += kChunk) {
    const auto out = converter.process(std::span<const float>(input).subspan(offset, kChunk));
    output.insert(output.end(), out.begin(), out.end());
  }
  const std::size_t target = input.size() * out_rate / in_rate + converter.output_delay();
  const auto append = [&](std::span<const float> out) {
    output.insert(output.end(), out.begin(),
                  out.begin() + static_cast<std::ptrdiff_t>(std::min(out.size(), target - output.size())));
  };
  if (offset < input.size()) append(converter.process_partial(std::span<const float>(input).subspan(offset)));
  int rounds = 0;
  while (output.size() < target && rounds < 8) {
    append(converter.process_partial({}));
    ++rounds;
  }
  if (flush_rounds) *flush_rounds = rounds;
  return output;
}

std::vector<float> sine(double hz, std::uint32_t rate, std::size_t count) {
  std::vector<float> x(count);
  for (std::size_t i = 0; i < count; ++i)
    x[i] = static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * hz * i / rate));
  return x;
}

TEST(SampleRateConverter, ToneAtAnyDeviceRateBecomesTheSameToneAtTheTargetRate) {
  for (std::uint32_t rate : {8'000u, 22'050u, 44'100u, 48'000u, 96'000u}) {
    SampleRateConverter converter(rate, 16'000);
    const std::size_t fed = rate * 3 / 4 + 37;  // not a whole number of chunks
    int rounds = 0;
    const std::vector<float> output = convert_all(converter, sine(440.0, rate, fed), rate, 16'000, &rounds);
    const std::size_t expected = fed * 16'000 / rate;
    ASSERT_EQ(output.size(), expected) << rate;
    EXPECT_LE(rounds, 8) << rate;
    const std::vector<float> reference = sine(440.0, 16'000, expected);
    double worst = 0.0;
    // Away from the edges, where the filter sees the silence before and after.
    for (std::size_t i = 64; i + 64 < expected; ++i)
      worst = std::max(worst, std::fabs(double(output[i]) - reference[i]));
    EXPECT_LT(worst, 2e-3) << rate;
  }
}

TEST(SampleRateConverter, OutputIsAlignedWithTheInput) {
  // An impulse at input sample 3 x 500 at 48 kHz is output sample 500.
  SampleRateConverter converter(48'000, 16'000);
  std::vector<float> input(4 * kChunk, 0.0f);
  input[1500] = 1.0f;
  const std::vector<float> output = convert_all(converter, input, 48'000, 16'000);
  ASSERT_EQ(output.size(), input.size() / 3);
  const auto peak = std::max_element(output.begin(), output.end(),
                                     [](float a, float b) { return std::fabs(a) < std::fabs(b); });
  EXPECT_EQ(peak - output.begin(), 500);
  EXPECT_EQ(converter.output_delay(), 0u);
}

TEST(SampleRateConverter, ResetForgetsBufferedInput) {
  SampleRateConverter converter(44'100, 16'000);
  const std::vector<float> tone = sine(1000.0, 44'100, kChunk);
  (void)converter.process(tone);  // held in the filter
  converter.reset();
  const std::vector<float> output =
      convert_all(converter, std::vector<float>(4 * kChunk, 0.0f), 44'100, 16'000);
  ASSERT_FALSE(output.empty());
  EXPECT_EQ(*std::max_element(output.begin(), output.end()), 0.0f);
}

TEST(SampleRateConverter, RefusesChunksOfTheWrongSize) {
  SampleRateConverter converter(48'000, 16'000);
  EXPECT_THROW(converter.process(std::vector<float>(kChunk - 1)), SampleRateConverterError);
  EXPECT_THROW(converter.process_partial(std::vector<float>(kChunk + 1)), SampleRateConverterError);
  EXPECT_THROW(SampleRateConverter(0, 16'000), SampleRateConverterError);
}

}  // namespace
}  // namespace quorvel::audio
