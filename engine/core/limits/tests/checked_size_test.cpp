#include "core/limits/checked_size.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace zelcor {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

TEST(CheckedSize, ProductsAndSumsAreRefusedWhenATermIsNegativeOrTheResultPassesInt64) {
  struct Case {
    int64_t a, b;
    bool mul_ok;
    int64_t mul;
    bool add_ok;
    int64_t add;
  };
  const Case cases[] = {
      {0, 0, true, 0, true, 0},
      {3, 5, true, 15, true, 8},
      {int64_t{1} << 31, int64_t{1} << 31, true, int64_t{1} << 62, true, int64_t{1} << 32},
      {int64_t{1} << 32, int64_t{1} << 31, false, 0, true, (int64_t{1} << 32) + (int64_t{1} << 31)},  // 2^63
      {kMax, 1, true, kMax, false, 0},
      {kMax, 2, false, 0, false, 0},
      {-1, 4, false, 0, false, 0},
      {4, -1, false, 0, false, 0},
      {kMax / 2 + 1, kMax / 2 + 1, false, 0, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " and " << c.b);
    int64_t mul = 77;
    int64_t add = 77;
    const bool mul_ok = checked_mul(c.a, c.b, mul);
    const bool add_ok = checked_add(c.a, c.b, add);
    EXPECT_EQ(add_ok, c.add_ok);
    EXPECT_EQ(add, c.add_ok ? c.add : 77);
    EXPECT_EQ(mul_ok, c.mul_ok);
    EXPECT_EQ(mul, c.mul_ok ? c.mul : 77);
  }
}

TEST(CheckedSize, ListsFoldEveryTerm) {
  int64_t out = 0;
  EXPECT_TRUE(checked_product({2, 3, 7}, out));
  EXPECT_EQ(out, 42);
  EXPECT_TRUE(checked_product({}, out));
  EXPECT_EQ(out, 1);
  EXPECT_FALSE(checked_product({int64_t{1} << 40, int64_t{1} << 20, 8}, out));
  EXPECT_EQ(out, 1);
  EXPECT_TRUE(checked_sum({kMax - 3, 1, 2}, out));
  EXPECT_EQ(out, kMax);
  EXPECT_FALSE(checked_sum({kMax - 3, 1, 2, 1}, out));
  EXPECT_FALSE(checked_sum({5, -1}, out));
  EXPECT_EQ(out, kMax);
}

// An audio length is its samples' milliseconds at the rate; a product past 64 bits (hops and windows
// near 2^31 from a file) is the longest length there is, never a wrapped small one.
TEST(CheckedSize, AudioLengthsAreMillisecondsOrTheLongestThereIs) {
  EXPECT_EQ(checked_audio_ms({480000}, 16000), 30000);
  EXPECT_EQ(checked_audio_ms({2, 15, 160, 10}, 16000), 3000);
  EXPECT_EQ(checked_audio_ms({3}, 16000), 0);
  EXPECT_EQ(checked_audio_ms({0, 160}, 16000), 0);
  EXPECT_EQ(checked_audio_ms({-1, 160}, 16000), 0);
  EXPECT_EQ(checked_audio_ms({160}, 0), 0);
  EXPECT_EQ(checked_audio_ms({int64_t{1} << 31, int64_t{1} << 31, int64_t{1} << 31}, 16000), kMax);
  EXPECT_EQ(checked_audio_ms({2, int64_t{1} << 31, 8, int64_t{1} << 30, 2000}, 16000), kMax);
}

}  // namespace
}  // namespace zelcor
