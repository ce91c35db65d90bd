#include "audio/device/capture_callback.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace quorvel::audio {
namespace {

TEST(CaptureCallback, ConvertsEachFormatToFloat) {
  EXPECT_EQ(sample_to_f32(std::uint8_t{128}), 0.0f);
  EXPECT_EQ(sample_to_f32(std::uint8_t{0}), -1.0f);
  EXPECT_EQ(sample_to_f32(std::int16_t{-32768}), -1.0f);
  EXPECT_EQ(sample_to_f32(std::int8_t{127}), 0.9921875f);
  EXPECT_EQ(sample_to_f32(std::int8_t{-128}), -1.0f);
  EXPECT_EQ(sample_to_f32(std::numeric_limits<std::int32_t>::min()), -1.0f);
  EXPECT_EQ(sample_to_f32(std::int32_t{1 << 30}), 0.5f);
  EXPECT_EQ(sample_to_f32(0.25f), 0.25f);
}

struct Capture {
  AudioRingConsumer consumer;
  CaptureState state;

  Capture(std::size_t capacity, std::size_t channels, bool pick, std::size_t channel)
      : Capture(make_audio_ring(capacity), channels, pick, channel) {}
  Capture(AudioRingEnds ring, std::size_t channels, bool pick, std::size_t channel)
      : consumer(std::move(ring.consumer)),
        state{pick, channel, std::move(ring.producer), std::make_shared<CaptureControl>(), channels} {}

  std::vector<float> stored() {
    auto [first, second] = consumer.peek(consumer.capacity());
    std::vector<float> out(first.begin(), first.end());
    out.insert(out.end(), second.begin(), second.end());
    return out;
  }
};

TEST(CaptureCallback, MixesDownByChannelChoice) {
  struct Case {
    const char* label;
    std::size_t channels;
    bool pick;
    std::size_t channel;
    std::vector<std::int16_t> input;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"mono with a pick", 1, true, 0, {16384, -8192}, {0.5f, -0.25f}},
      {"mono averaging", 1, false, 0, {16384, -8192}, {0.5f, -0.25f}},
      {"stereo picks channel 0", 2, true, 0, {16384, -16384, 8192, 0}, {0.5f, 0.25f}},
      {"stereo picks channel 1", 2, true, 1, {16384, -16384, 8192, 0}, {-0.5f, 0.0f}},
      {"stereo averages", 2, false, 0, {16384, 0, 8192, -16384}, {0.25f, -0.125f}},
      {"partial frame ignored", 2, false, 0, {16384, 16384, 8192}, {0.5f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Capture capture(64, c.channels, c.pick, c.channel);
    capture_callback<std::int16_t>(capture.state, c.input);
    EXPECT_EQ(capture.stored(), c.expected);
    EXPECT_EQ(capture.state.control->dropped_samples.load(), 0u);
  }
}

TEST(CaptureCallback, FullRingKeepsTheFirstFramesAndCountsTheRest) {
  auto ring = make_audio_ring(16);
  for (std::size_t i = 0; i < 6; ++i) ring.producer.write(i, -1.0f);
  ring.producer.commit(6);
  Capture capture(std::move(ring), 1, false, 0);
  std::vector<float> buffer(25);
  for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<float>(i);
  capture_callback<float>(capture.state, buffer);
  const std::vector<float> stored = capture.stored();
  ASSERT_EQ(stored.size(), 16u);
  EXPECT_EQ(std::vector<float>(stored.begin() + 6, stored.end()),
            (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(capture.state.control->dropped_samples.load(), 15u);
}

TEST(CaptureCallback, PauseHandshakeStoresTheAcknowledgingBufferThenDiscards) {
  Capture capture(64, 1, false, 0);
  CaptureControl& control = *capture.state.control;
  const std::vector<float> buffer{0.5f, 0.5f, 0.5f};
  control.pause_requested.store(true);
  capture_callback<float>(capture.state, buffer);
  EXPECT_TRUE(control.paused.load());
  EXPECT_EQ(capture.stored().size(), 3u);

  std::vector<float> overflowing(100, 0.25f);
  capture_callback<float>(capture.state, overflowing);
  EXPECT_EQ(capture.stored().size(), 3u);
  EXPECT_EQ(control.dropped_samples.load(), 0u);

  control.paused.store(false);
  control.pause_requested.store(false);
  capture_callback<float>(capture.state, buffer);
  EXPECT_EQ(capture.stored().size(), 6u);
  EXPECT_FALSE(control.paused.load());
}

}  // namespace
}  // namespace quorvel::audio
