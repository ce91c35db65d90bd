#include "audio/device/audio_ring.h"

#include <gtest/gtest.h>

#include "audio/device/tests/ring_contents.h"

#include <cstddef>
#include <thread>
#include <vector>

namespace quorvel::audio {
namespace {

TEST(AudioRing, FullAndEmptyDifferAndWritesWrapAroundTheStorage) {
  auto ring = make_audio_ring(4);
  EXPECT_EQ(ring.producer.free_slots(), 4u);
  EXPECT_EQ(ring.consumer.readable(), 0u);
  for (std::size_t i = 0; i < 4; ++i) ring.producer.write(i, static_cast<float>(i));
  ring.producer.commit(4);
  EXPECT_EQ(ring.producer.free_slots(), 0u);
  EXPECT_EQ(ring.consumer.readable(), 4u);
  ring.consumer.advance(3);
  ASSERT_EQ(ring.producer.free_slots(), 3u);
  for (std::size_t i = 0; i < 3; ++i) ring.producer.write(i, 10.0f + static_cast<float>(i));
  ring.producer.commit(3);
  auto [first, second] = ring.consumer.peek(4);
  EXPECT_EQ(std::vector<float>(first.begin(), first.end()), (std::vector<float>{3.0f}));
  EXPECT_EQ(std::vector<float>(second.begin(), second.end()), (std::vector<float>{10.0f, 11.0f, 12.0f}));
}

TEST(AudioRing, IndicesStayConsistentOverManyLaps) {
  auto ring = make_audio_ring(5);
  float next_written = 0.0f;
  float next_read = 0.0f;
  for (int lap = 0; lap < 50; ++lap) {
    const std::size_t n = static_cast<std::size_t>(lap % 6);
    const std::size_t k = std::min(n, ring.producer.free_slots());
    for (std::size_t i = 0; i < k; ++i) ring.producer.write(i, next_written++);
    ring.producer.commit(k);
    for (float v : drain(ring.consumer)) ASSERT_EQ(v, next_read++);
  }
  EXPECT_EQ(next_read, next_written);
}

TEST(AudioRing, ProducerAndConsumerThreadsExchangeEverySampleInOrder) {
  constexpr std::size_t total = 200000;
  auto ring = make_audio_ring(64);
  std::thread producer([&ring] {
    std::size_t sent = 0;
    while (sent < total) {
      const std::size_t k = std::min<std::size_t>(ring.producer.free_slots(), total - sent);
      for (std::size_t i = 0; i < k; ++i) ring.producer.write(i, static_cast<float>(sent + i));
      ring.producer.commit(k);
      sent += k;
      if (k == 0) std::this_thread::yield();
    }
  });
  std::size_t received = 0;
  bool ordered = true;
  while (received < total) {
    const std::vector<float> got = drain(ring.consumer);
    for (float v : got) ordered = ordered && v == static_cast<float>(received++);
    if (got.empty()) std::this_thread::yield();
  }
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_EQ(ring.consumer.readable(), 0u);
}

}  // namespace
}  // namespace quorvel::audio
