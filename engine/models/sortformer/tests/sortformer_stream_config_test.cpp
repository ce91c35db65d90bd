#include <gtest/gtest.h>

#include <cstdlib>
#include <tuple>

#include "models/sortformer/stream/sortformer_stream_config.h"

namespace zelcor::sortformer {
namespace {

constexpr const char* kVariables[] = {
    "ZELCOR_SORTFORMER_STREAM_PRESET",
    "ZELCOR_SORTFORMER_STREAM_CHUNK_LEN",
    "ZELCOR_SORTFORMER_STREAM_FIFO_LEN",
    "ZELCOR_SORTFORMER_STREAM_SPKCACHE_LEN",
    "ZELCOR_SORTFORMER_STREAM_UPDATE_PERIOD",
    "ZELCOR_SORTFORMER_STREAM_RC",
    "ZELCOR_SORTFORMER_STREAM_LC",
};

class SortformerStreamConfigTest : public testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : kVariables) ::unsetenv(name);
  }

  SortformerHParams hp_ = model_values();

  static SortformerHParams model_values() {
    SortformerHParams hp;
    hp.stream_chunk_len = 50;
    hp.stream_fifo_len = 30;
    hp.stream_spkcache_len = 60;
    hp.stream_spkcache_update_period = 40;
    return hp;
  }
};

// chunk_len, rc, fifo_len, spkcache_update_period, spkcache_len, lc
using Sizes = std::tuple<int32_t, int32_t, int32_t, int32_t, int32_t, int32_t>;

Sizes sizes(const SortformerStreamConfig& c) {
  return {c.chunk_len, c.rc, c.fifo_len, c.spkcache_update_period, c.spkcache_len, c.lc};
}

TEST_F(SortformerStreamConfigTest, ModelValuesAndTheirFallbacks) {
  EXPECT_EQ(sizes(sortformer_stream_config(hp_, 0)), Sizes(50, 1, 30, 40, 60, 1));

  SortformerHParams unset;
  unset.stream_fifo_len = -3;  // taken as stored; validate_stream_config refuses it
  const SortformerStreamConfig c = sortformer_stream_config(unset, 0);
  EXPECT_EQ(sizes(c), Sizes(188, 1, -3, 188, 188, 1));
  EXPECT_EQ(c.silence_slots_per_speaker, 3);
  EXPECT_FLOAT_EQ(c.silence_threshold, 0.2f);
  EXPECT_FLOAT_EQ(c.score_floor, 0.25f);
  EXPECT_FLOAT_EQ(c.recent_frame_boost, 0.05f);
  EXPECT_FLOAT_EQ(c.strong_boost_fraction, 0.75f);
  EXPECT_FLOAT_EQ(c.weak_boost_fraction, 1.5f);
  EXPECT_FLOAT_EQ(c.min_positive_fraction, 0.5f);
  EXPECT_EQ(c.disabled_index, 99999);
  EXPECT_EQ(std::make_tuple(c.first_chunk_frames, c.chunk_overlap_frames, c.drop_frames),
            std::make_tuple(0, 0, 0));
}

TEST_F(SortformerStreamConfigTest, PresetsSetFiveSizesAndKeepTheLeftContext) {
  const std::pair<uint32_t, Sizes> cases[] = {
      {1, {340, 40, 40, 300, 188, 1}}, {2, {124, 1, 124, 124, 188, 1}}, {3, {6, 7, 188, 144, 188, 1}},
      {4, {50, 1, 30, 40, 60, 1}},     {99, {50, 1, 30, 40, 60, 1}},
  };
  for (const auto& [preset, expected] : cases) {
    EXPECT_EQ(sizes(sortformer_stream_config(hp_, preset)), expected) << preset;
  }
}

TEST_F(SortformerStreamConfigTest, ThePresetVariableNamesARowExactlyAndOverridesTheExtension) {
  const std::pair<const char*, Sizes> cases[] = {
      {"small", {20, 1, 10, 20, 24, 1}},   {"high_latency", {124, 1, 124, 124, 188, 1}},
      {"Small", {6, 7, 188, 144, 188, 1}}, {"small ", {6, 7, 188, 144, 188, 1}},
      {"", {6, 7, 188, 144, 188, 1}},
  };
  for (const auto& [value, expected] : cases) {
    ::setenv("ZELCOR_SORTFORMER_STREAM_PRESET", value, 1);
    EXPECT_EQ(sizes(sortformer_stream_config(hp_, 3)), expected) << '"' << value << '"';
  }
}

TEST_F(SortformerStreamConfigTest, SizeOverridesParseFromTheStartAndRefuseValuesOutOfRange) {
  struct Case {
    const char* variable;
    const char* value;
    Sizes expected;
  };
  const Case cases[] = {
      {"ZELCOR_SORTFORMER_STREAM_LC", "abc", {50, 1, 30, 40, 60, 1}},
      {"ZELCOR_SORTFORMER_STREAM_LC", " 2x", {50, 1, 30, 40, 60, 2}},
      {"ZELCOR_SORTFORMER_STREAM_LC", "+0", {50, 1, 30, 40, 60, 0}},
      {"ZELCOR_SORTFORMER_STREAM_LC", "-1", {50, 1, 30, 40, 60, 1}},
      {"ZELCOR_SORTFORMER_STREAM_RC", "12", {50, 12, 30, 40, 60, 1}},
      {"ZELCOR_SORTFORMER_STREAM_CHUNK_LEN", "7", {7, 1, 30, 40, 60, 1}},
      {"ZELCOR_SORTFORMER_STREAM_CHUNK_LEN", "0", {50, 1, 30, 40, 60, 1}},
      {"ZELCOR_SORTFORMER_STREAM_CHUNK_LEN", "4294967303", {50, 1, 30, 40, 60, 1}},
      {"ZELCOR_SORTFORMER_STREAM_CHUNK_LEN", "99999999999999999999", {50, 1, 30, 40, 60, 1}},
      {"ZELCOR_SORTFORMER_STREAM_FIFO_LEN", "0", {50, 1, 0, 40, 60, 1}},
      {"ZELCOR_SORTFORMER_STREAM_FIFO_LEN", "-5", {50, 1, 30, 40, 60, 1}},
      {"ZELCOR_SORTFORMER_STREAM_SPKCACHE_LEN", "24", {50, 1, 30, 40, 24, 1}},
      {"ZELCOR_SORTFORMER_STREAM_SPKCACHE_LEN", "0", {50, 1, 30, 40, 60, 1}},
      {"ZELCOR_SORTFORMER_STREAM_UPDATE_PERIOD", "0", {50, 1, 30, 0, 60, 1}},
      {"ZELCOR_SORTFORMER_STREAM_UPDATE_PERIOD", "1048577", {50, 1, 30, 40, 60, 1}},
  };
  for (const Case& c : cases) {
    ::setenv(c.variable, c.value, 1);
    EXPECT_EQ(sizes(sortformer_stream_config(hp_, 0)), c.expected) << c.variable << "=\"" << c.value << '"';
    ::unsetenv(c.variable);
  }
}

TEST_F(SortformerStreamConfigTest, OverridesApplyAfterThePresetVariable) {
  ::setenv("ZELCOR_SORTFORMER_STREAM_PRESET", "small", 1);
  ::setenv("ZELCOR_SORTFORMER_STREAM_CHUNK_LEN", "9", 1);
  ::setenv("ZELCOR_SORTFORMER_STREAM_LC", "3", 1);
  EXPECT_EQ(sizes(sortformer_stream_config(hp_, 1)), Sizes(9, 1, 10, 20, 24, 3));
}

TEST(SortformerStreamConfigCheck, RefusesConfigurationsThatCouldOverrunOrMistakeAFrameForSilence) {
  const SortformerStreamConfig base;  // 188 chunk and cache, FIFO 0, three silence slots
  struct Case {
    const char* what;
    void (*change)(SortformerStreamConfig&);
    int32_t speakers;
    int expected;
  };
  const Case cases[] = {
      {"defaults", [](SortformerStreamConfig&) {}, 4, 0},
      {"no speaker slot", [](SortformerStreamConfig&) {}, 0, 1},
      {"negative FIFO", [](SortformerStreamConfig& c) { c.fifo_len = -1; }, 4, 1},
      {"zero cache", [](SortformerStreamConfig& c) { c.spkcache_len = 0; }, 4, 1},
      {"zero chunk", [](SortformerStreamConfig& c) { c.chunk_len = 0; }, 4, 1},
      {"negative context", [](SortformerStreamConfig& c) { c.lc = -1; }, 4, 1},
      {"negative drop", [](SortformerStreamConfig& c) { c.drop_frames = -1; }, 4, 1},
      {"oversized FIFO", [](SortformerStreamConfig& c) { c.fifo_len = kMaxStreamFrames + 1; }, 4, 1},
      // 4 * (188 + 24805 + 188 + 3) - 1 = 100735 reaches the disabled index 99999.
      {"reaches disabled index", [](SortformerStreamConfig& c) { c.fifo_len = 24805; }, 4, 1},
      // 4 * (188 + 24620 + 188 + 3) = 99996: the last flattened index is 99995.
      {"just below disabled index", [](SortformerStreamConfig& c) { c.fifo_len = 24620; }, 4, 0},
      {"index 99999 itself", [](SortformerStreamConfig& c) { c.fifo_len = 24621; }, 4, 1},
      // An aligned first chunk of 4000 mel frames keeps up to 500 output frames.
      {"aligned first chunk",
       [](SortformerStreamConfig& c) {
         c.fifo_len = 24320;
         c.first_chunk_frames = 4000;
       },
       4, 1},
  };
  for (const Case& c : cases) {
    SortformerStreamConfig config = base;
    c.change(config);
    EXPECT_EQ(validate_stream_config(config, c.speakers, 8), c.expected) << c.what;
  }
}

}  // namespace
}  // namespace zelcor::sortformer
