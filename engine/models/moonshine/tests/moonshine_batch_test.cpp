// Batched runs: the serial way and the batched decode (reached on a CPU labelled with a GPU device
// kind) give every utterance the text of its single run on the plain CPU; utterances that cannot
// be encoded get status items; cut utterances are counted in one warning.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "labelled_model.h"
#include "moonshine_handles.h"
#include "models/moonshine/moonshine_arch.h"
#include "models/moonshine/moonshine_model.h"
#include "moonshine_fixture.h"
#include "testkit/batch_items.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::moonshine::test {
namespace {

using fixture::MoonshineFixtureSpec;
using testkit::LabelledModel;
using testkit::LoadedModel;
using testkit::LogCapture;


// Seeded weights, whose tokens depend on the audio; 12 positions keep the decodes short.
MoonshineFixtureSpec seeded_spec() {
  MoonshineFixtureSpec spec;
  spec.max_position_embeddings = 12;
  spec.scale = 0.6f;
  spec.seed = 3;
  return spec;
}

using Item = testkit::BatchItem;

int run_batch(LoadedModel& m, const std::vector<std::vector<float>>& audio, std::vector<Item>& items) {
  return testkit::run_batch_items(m, moonshine_ops().run_batch, audio, items);
}

// The items of single runs of `audio` on the plain CPU.
std::vector<Item> cpu_singles(const MoonshineFixtureSpec& spec, int32_t kv_type,
                              const std::vector<std::vector<float>>& audio) {
  LoadedModel m(fixture::make_moonshine_fixture(spec));
  EXPECT_EQ(m.load_status, ZELCOR_OK);
  if (m.load_status != ZELCOR_OK) return {};
  session_of(m).kv_cache_type = kv_type;
  std::vector<Item> items;
  for (const auto& a : audio) items.push_back(testkit::single_item(m, a));
  return items;
}

std::vector<std::vector<float>> three_lengths() {
  return {testkit::seeded_values(21, 400, 0.2f), testkit::seeded_values(22, 700, 0.2f),
          testkit::seeded_values(23, 550, 0.2f)};
}

struct WayCase {
  const char* name;
  int32_t device_kind;  // the label of the batch's CPU, or 0 for the plain CPU
  int32_t kv_type;
  size_t n;
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class BatchWays : public ::testing::TestWithParam<WayCase> {};

TEST_P(BatchWays, EveryUtteranceGetsItsSingleRunText) {
  const WayCase& c = GetParam();
  std::vector<std::vector<float>> audio = three_lengths();
  audio.resize(c.n);
  const std::vector<Item> expected = cpu_singles(seeded_spec(), c.kv_type, audio);
  for (const Item& e : expected) ASSERT_FALSE(e.raw_text.empty());
  // Texts that differ, so that items given to the wrong utterance show.
  if (c.n > 1) {
    ASSERT_NE(expected[0].raw_text, expected[1].raw_text);
  }
  LabelledModel placed(fixture::make_moonshine_fixture(seeded_spec()), c.device_kind);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  session_of(m).kv_cache_type = c.kv_type;
  std::vector<Item> items;
  ASSERT_EQ(run_batch(m, audio, items), ZELCOR_OK);
  EXPECT_EQ(items, expected);
}

INSTANTIATE_TEST_SUITE_P(Ways, BatchWays,
                         ::testing::Values(WayCase{"batched_f32_cache", ZELCOR_DEVICE_KIND_VULKAN, 1, 3},
                                           WayCase{"batched_f16_cache", ZELCOR_DEVICE_KIND_CUDA, 2, 3},
                                           WayCase{"serial_on_cpu", 0, 1, 3},
                                           WayCase{"serial_for_one", ZELCOR_DEVICE_KIND_VULKAN, 1, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The decoder's best token after the start is 0, which a first token never is: the batched decode
// takes the best one from 1 on, as a single run does, for every utterance.
TEST(BatchItems, AFirstTokenIsNeverIdZero) {
  MoonshineFixtureSpec spec;
  spec.script = {fixture::kPadId, fixture::kFirstWordId + 2, fixture::kFirstWordId + 3, fixture::kEosId};
  spec.max_position_embeddings = 8;
  const std::vector<std::vector<float>> audio = three_lengths();
  const std::vector<Item> expected = cpu_singles(spec, 1, audio);
  ASSERT_EQ(expected.size(), audio.size());
  // Not the chain that begins with 0.
  ASSERT_NE(expected[0].raw_text, "<unk>re a");
  LabelledModel placed(fixture::make_moonshine_fixture(spec), ZELCOR_DEVICE_KIND_VULKAN);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  std::vector<Item> items;
  ASSERT_EQ(run_batch(m, audio, items), ZELCOR_OK);
  EXPECT_EQ(items, expected);
}

class FailedItems : public ::testing::TestWithParam<bool> {};

TEST_P(FailedItems, UtterancesThatCannotBeEncodedGetStatusItems) {
  const bool batched = GetParam();
  const auto a = testkit::seeded_values(31, 400, 0.2f), b = testkit::seeded_values(32, 600, 0.2f);
  const auto too_short = testkit::seeded_values(33, 9, 0.2f);
  const std::vector<Item> singles = cpu_singles(seeded_spec(), 1, {a, b, too_short});
  ASSERT_EQ(singles.size(), 3u);
  ASSERT_EQ(singles[2].status, ZELCOR_ERR_GGUF_LOAD);

  LabelledModel placed(fixture::make_moonshine_fixture(seeded_spec()),
                       batched ? ZELCOR_DEVICE_KIND_VULKAN : 0);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  std::vector<Item> items;
  ASSERT_EQ(run_batch(m, {a, {}, too_short, b}, items), ZELCOR_OK);
  // The serial way reports each utterance's own run status; the batched one status 1.
  const Item failed_short = batched ? Item{ZELCOR_ERR_INVALID_ARGUMENT, ""} : singles[2];
  EXPECT_EQ(items,
            (std::vector<Item>{singles[0], {ZELCOR_ERR_INVALID_ARGUMENT, ""}, failed_short, singles[1]}));

  // No utterance that can be encoded: only status items, and the call succeeds.
  ASSERT_EQ(run_batch(m, {{}, too_short}, items), ZELCOR_OK);
  EXPECT_EQ(items, (std::vector<Item>{{ZELCOR_ERR_INVALID_ARGUMENT, ""}, failed_short}));
}

INSTANTIATE_TEST_SUITE_P(Ways, FailedItems, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "batched" : "serial"; });

TEST(BatchItems, CutUtterancesAreCountedAndMarked) {
  MoonshineFixtureSpec spec;
  spec.script = {fixture::kFirstWordId, fixture::kFirstWordId + 1};  // "▁hi ▁the ▁the ..."
  spec.max_position_embeddings = 4;
  LabelledModel placed(fixture::make_moonshine_fixture(spec), ZELCOR_DEVICE_KIND_VULKAN);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  LogCapture log;
  std::vector<Item> items;
  ASSERT_EQ(
      run_batch(m, {testkit::seeded_values(41, 400, 0.2f), {}, testkit::seeded_values(42, 500, 0.2f)}, items),
      ZELCOR_OK);
  const Item cut{ZELCOR_ERR_OUTPUT_TRUNCATED, " hi the the the"};
  EXPECT_EQ(items, (std::vector<Item>{cut, {ZELCOR_ERR_INVALID_ARGUMENT, ""}, cut}));
  EXPECT_TRUE(session_of(m).capped);
  EXPECT_TRUE(
      log.contains("moonshine run_batch: 2 of 3 utterances truncated — decode reached the position cap (4)"));
}

TEST(BatchItems, AnAbortWhileEncodingEndsTheCallWithoutItems) {
  LabelledModel placed(fixture::make_moonshine_fixture(seeded_spec()), ZELCOR_DEVICE_KIND_VULKAN);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  session_of(m).abort_callback = [](void*) { return 1; };
  std::vector<Item> items;
  EXPECT_EQ(run_batch(m, three_lengths(), items), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(session_of(m).aborted);
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace zelcor::moonshine::test
