// Batched runs: the serial way and the batched decode (reached on a CPU labelled with a GPU device
// kind) give every utterance the text of its single run on the plain CPU; utterances that cannot
// be encoded, or are longer than the model covers, get status items; cut utterances are counted.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "labelled_model.h"
#include "models/moonshine_streaming/moonshine_streaming_arch.h"
#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "moonshine_streaming_fixture.h"
#include "testkit/batch_items.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming::test {
namespace {

using fixture::MoonshineStreamingFixtureSpec;
using testkit::BatchItem;
using testkit::LabelledModel;
using testkit::LoadedModel;
using testkit::LogCapture;
using testkit::single_item;

MoonshineStreamingSession& streaming_session(LoadedModel& m) {
  return *static_cast<MoonshineStreamingSession*>(m.session);
}

// Seeded weights whose tokens depend on the audio and end before 20 positions, which bound single
// and batched decodes alike.
MoonshineStreamingFixtureSpec seeded_batch_spec() {
  MoonshineStreamingFixtureSpec spec;
  spec.max_position_embeddings = 20;
  spec.scale = 0.3f;
  spec.seed = 11;
  return spec;
}

int batch_items(LoadedModel& m, const std::vector<std::vector<float>>& audio, std::vector<BatchItem>& items) {
  return testkit::run_batch_items(m, moonshine_streaming_ops().run_batch, audio, items);
}

std::vector<BatchItem> cpu_single_items(const MoonshineStreamingFixtureSpec& spec, int32_t kv_type,
                                        const std::vector<std::vector<float>>& audio) {
  LoadedModel m(fixture::make_moonshine_streaming_fixture(spec));
  EXPECT_EQ(m.load_status, ZELCOR_OK);
  if (m.load_status != ZELCOR_OK) return {};
  streaming_session(m).kv_cache_type = kv_type;
  std::vector<BatchItem> items;
  for (const auto& a : audio) items.push_back(single_item(m, a));
  return items;
}

std::vector<std::vector<float>> three_utterances() {
  return {testkit::seeded_values(21, 800, 0.4f), testkit::seeded_values(22, 2400, 0.4f),
          testkit::seeded_values(23, 1500, 0.4f)};
}

struct WayCase {
  const char* name;
  int32_t device_kind;  // the label of the batch's CPU, or 0 for the plain CPU
  int32_t kv_type;
  size_t n;
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class StreamingBatchWays : public ::testing::TestWithParam<WayCase> {};

TEST_P(StreamingBatchWays, EveryUtteranceGetsItsSingleRunText) {
  const WayCase& c = GetParam();
  std::vector<std::vector<float>> audio = three_utterances();
  audio.resize(c.n);
  const std::vector<BatchItem> expected = cpu_single_items(seeded_batch_spec(), c.kv_type, audio);
  for (const BatchItem& e : expected) ASSERT_FALSE(e.raw_text.empty());
  // Texts that differ, so that items given to the wrong utterance show.
  if (c.n > 1) {
    ASSERT_NE(expected[0].raw_text, expected[1].raw_text);
  }
  LabelledModel placed(fixture::make_moonshine_streaming_fixture(seeded_batch_spec()), c.device_kind);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  streaming_session(m).kv_cache_type = c.kv_type;
  std::vector<BatchItem> items;
  ASSERT_EQ(batch_items(m, audio, items), ZELCOR_OK);
  EXPECT_EQ(items, expected);
  if (c.device_kind == 0 || c.n == 1) return;
  for (const BatchItemResult& r : streaming_session(m).batch_results) EXPECT_TRUE(r.tokens.empty());
  // The batched cache does not serve a single run, which takes one of its own.
  EXPECT_EQ(streaming_session(m).cache.batch, static_cast<int32_t>(c.n));
  EXPECT_EQ(single_item(m, audio[1]), expected[1]);
  EXPECT_EQ(streaming_session(m).cache.batch, 1);
  EXPECT_EQ(streaming_session(m).cache.n_ctx, 20);
}

INSTANTIATE_TEST_SUITE_P(Ways, StreamingBatchWays,
                         ::testing::Values(WayCase{"batched_f32_cache", ZELCOR_DEVICE_KIND_VULKAN, 1, 3},
                                           WayCase{"batched_f16_cache", ZELCOR_DEVICE_KIND_CUDA, 2, 3},
                                           WayCase{"serial_on_cpu", 0, 1, 3},
                                           WayCase{"serial_for_one", ZELCOR_DEVICE_KIND_VULKAN, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

class StreamingFailedItems : public ::testing::TestWithParam<bool> {};

// 21 encoder frames are one more than the 20 positions of the table.
TEST_P(StreamingFailedItems, UtterancesThatCannotBeEncodedGetStatusItems) {
  const bool batched = GetParam();
  const auto a = testkit::seeded_values(31, 800, 0.4f), b = testkit::seeded_values(32, 1600, 0.4f);
  const auto too_long = testkit::seeded_values(33, 21 * 320, 0.4f);
  const std::vector<BatchItem> singles = cpu_single_items(seeded_batch_spec(), 1, {a, b, too_long});
  ASSERT_EQ(singles.size(), 3u);
  ASSERT_EQ(singles[2].status, ZELCOR_ERR_INPUT_TOO_LONG);

  LabelledModel placed(fixture::make_moonshine_streaming_fixture(seeded_batch_spec()),
                       batched ? ZELCOR_DEVICE_KIND_VULKAN : 0);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  std::vector<BatchItem> items;
  ASSERT_EQ(batch_items(m, {a, {}, too_long, b}, items), ZELCOR_OK);
  const BatchItem missing{ZELCOR_ERR_INVALID_ARGUMENT, ""}, refused{ZELCOR_ERR_INPUT_TOO_LONG, ""};
  EXPECT_EQ(items, (std::vector<BatchItem>{singles[0], missing, refused, singles[1]}));

  // No utterance that can be encoded: only status items, and the call succeeds.
  ASSERT_EQ(batch_items(m, {{}, too_long}, items), ZELCOR_OK);
  EXPECT_EQ(items, (std::vector<BatchItem>{missing, refused}));
}

INSTANTIATE_TEST_SUITE_P(Ways, StreamingFailedItems, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "batched" : "serial"; });

TEST(MoonshineStreamingBatchItems, CutUtterancesAreCountedAndMarked) {
  MoonshineStreamingFixtureSpec spec;
  spec.script = {fixture::kFirstWordId, fixture::kFirstWordId + 1};  // "▁one ▁two ▁two ..."
  spec.max_position_embeddings = 4;
  LabelledModel placed(fixture::make_moonshine_streaming_fixture(spec), ZELCOR_DEVICE_KIND_VULKAN);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  LogCapture log;
  std::vector<BatchItem> items;
  ASSERT_EQ(batch_items(m, {testkit::seeded_values(41, 400, 0.2f), {}, testkit::seeded_values(42, 500, 0.2f)},
                        items),
            ZELCOR_OK);
  const BatchItem cut{ZELCOR_ERR_OUTPUT_TRUNCATED, " one two two two"};
  EXPECT_EQ(items, (std::vector<BatchItem>{cut, {ZELCOR_ERR_INVALID_ARGUMENT, ""}, cut}));
  EXPECT_TRUE(streaming_session(m).capped);
  EXPECT_TRUE(
      log.contains("moonshine run_batch: 2 of 3 utterances truncated — decode reached the position cap (4)"));
}

TEST(MoonshineStreamingBatchItems, AnAbortWhileEncodingEndsTheCallWithoutItems) {
  LabelledModel placed(fixture::make_moonshine_streaming_fixture(seeded_batch_spec()),
                       ZELCOR_DEVICE_KIND_VULKAN);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  streaming_session(m).abort_callback = [](void*) { return 1; };
  std::vector<BatchItem> items;
  EXPECT_EQ(batch_items(m, three_utterances(), items), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(streaming_session(m).aborted);
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace zelcor::moonshine_streaming::test
