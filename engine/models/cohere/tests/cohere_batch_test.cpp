// Batched runs: the serial way and the batched decode (reached on a CPU labelled with a GPU device
// kind) give every utterance the text of its single run on the plain CPU; failed utterances get
// status items; the batched cache follows its reuse rule.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "cohere_fixture.h"
#include "cohere_handles.h"
#include "labelled_model.h"
#include "models/cohere/cohere_arch.h"
#include "models/cohere/cohere_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::cohere::test {
namespace {

using fixture::CohereFixtureSpec;
using testkit::LoadedModel;
using testkit::LogCapture;

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) { setenv(name, value, 1); }
  ~ScopedEnv() { unsetenv(name_); }

 private:
  const char* name_;
};


// Seeded decoder weights, whose tokens depend on the audio; 32 positions keep the decodes short.
CohereFixtureSpec seeded_spec() {
  CohereFixtureSpec spec;
  spec.scale = 0.6f;
  spec.max_seq_len = 32;
  return spec;
}

struct Item {
  int status = 0;
  std::string raw_text;
  bool operator==(const Item&) const = default;
};

void PrintTo(const Item& i, std::ostream* os) { *os << "{" << i.status << ", \"" << i.raw_text << "\"}"; }

Item single(LoadedModel& m, const std::vector<float>& samples) {
  const zelcor_status status = zelcor_run(m.session, samples.data(), static_cast<int>(samples.size()), nullptr);
  return {status, status == ZELCOR_OK || session_of(m).has_result ? session_of(m).raw_text : ""};
}

int run_batch(LoadedModel& m, const std::vector<std::vector<float>>& audio, std::vector<Item>& items,
              std::vector<const float*> pointers = {}) {
  std::vector<int> counts;
  for (const auto& a : audio) {
    if (pointers.size() < audio.size()) pointers.push_back(a.empty() ? nullptr : a.data());
    counts.push_back(static_cast<int>(a.size()));
  }
  CohereSession& s = session_of(m);
  s.batch_results.clear();
  s.capped = false;
  const int status = cohere_ops().run_batch(m.session, pointers.data(), counts.data(), static_cast<int>(audio.size()), nullptr);
  items.clear();
  for (const BatchItemResult& r : s.batch_results) items.push_back({r.status, r.raw_text});
  return status;
}

// The items of single runs of `audio` on the plain CPU, which decodes with rebuilt steps.
std::vector<Item> cpu_singles(const CohereFixtureSpec& spec, int32_t kv_type, bool decoder_flash,
                              const std::vector<std::vector<float>>& audio) {
  LoadedModel m(fixture::make_cohere_fixture(spec));
  EXPECT_EQ(m.load_status, ZELCOR_OK);
  if (m.load_status != ZELCOR_OK) return {};
  session_of(m).kv_cache_type = kv_type;
  session_of(m).decoder_flash = decoder_flash;
  std::vector<Item> items;
  for (const auto& a : audio) items.push_back(single(m, a));
  return items;
}

std::vector<std::vector<float>> three_lengths() {
  return {testkit::seeded_values(21, 8000, 0.2f), testkit::seeded_values(22, 20000, 0.2f),
          testkit::seeded_values(23, 13000, 0.2f)};
}

struct WayCase {
  const char* name;
  int32_t device_kind;  // the label of the batch's CPU, or 0 for the plain CPU
  int32_t kv_type;
  bool decoder_flash;
  size_t n;
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class BatchWays : public ::testing::TestWithParam<WayCase> {};

TEST_P(BatchWays, EveryUtteranceGetsItsSingleRunText) {
  const WayCase& c = GetParam();
  std::vector<std::vector<float>> audio = three_lengths();
  audio.resize(c.n);
  const std::vector<Item> expected = cpu_singles(seeded_spec(), c.kv_type, c.decoder_flash, audio);
  LabelledModel placed(fixture::make_cohere_fixture(seeded_spec()), c.device_kind);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  session_of(m).kv_cache_type = c.kv_type;
  session_of(m).decoder_flash = c.decoder_flash;
  std::vector<Item> items;
  ASSERT_EQ(run_batch(m, audio, items), ZELCOR_OK);
  EXPECT_EQ(items, expected);
  for (const Item& e : expected) EXPECT_FALSE(e.raw_text.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BatchWays,
    ::testing::Values(WayCase{"batched_f32_cache", ZELCOR_DEVICE_KIND_VULKAN, 1, true, 3},
                      WayCase{"batched_f16_cache", ZELCOR_DEVICE_KIND_CUDA, 2, true, 3},
                      WayCase{"serial_on_cpu", 0, 1, true, 3},
                      WayCase{"serial_for_one", ZELCOR_DEVICE_KIND_VULKAN, 1, true, 1},
                      WayCase{"serial_without_flash", ZELCOR_DEVICE_KIND_VULKAN, 1, false, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BatchItems, FailedUtterancesGetStatusItemsAndTheOthersDecode) {
  CohereFixtureSpec spec = seeded_spec();
  spec.pos_emb_max_len = 20;  // 20 encoder frames: 1.6 s
  const auto short_a = testkit::seeded_values(31, 8000, 0.2f), short_b = testkit::seeded_values(32, 12000, 0.2f);
  const auto too_long = testkit::seeded_values(33, 32000, 0.2f);
  const std::vector<Item> singles = cpu_singles(spec, 1, true, {short_a, short_b, too_long});
  ASSERT_EQ(singles.size(), 3u);
  const Item a = singles[0], b = singles[1];
  ASSERT_EQ(singles[2].status, ZELCOR_ERR_INPUT_TOO_LONG);

  LabelledModel placed(fixture::make_cohere_fixture(spec), ZELCOR_DEVICE_KIND_VULKAN);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  session_of(m).kv_cache_type = 1;
  std::vector<Item> items;
  LogCapture log;
  ASSERT_EQ(run_batch(m, {short_a, {}, too_long, short_b}, items), ZELCOR_OK);
  EXPECT_EQ(items, (std::vector<Item>{a, {ZELCOR_ERR_INVALID_ARGUMENT, ""}, {ZELCOR_ERR_INPUT_TOO_LONG, ""}, b}));
  EXPECT_TRUE(log.contains("cohere run_batch: utterance 2 too long"));

  // No utterance that can be encoded: only status items, and the call succeeds.
  ASSERT_EQ(run_batch(m, {{}, too_long}, items), ZELCOR_OK);
  EXPECT_EQ(items, (std::vector<Item>{{ZELCOR_ERR_INVALID_ARGUMENT, ""}, {ZELCOR_ERR_INPUT_TOO_LONG, ""}}));
}

TEST(BatchItems, APromptLongerThanTheContextFailsEveryUtteranceAsASingleRun) {
  LabelledModel placed(fixture::make_cohere_fixture(seeded_spec()), ZELCOR_DEVICE_KIND_VULKAN);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  session_of(m).n_ctx = 5;
  std::vector<Item> items;
  ASSERT_EQ(run_batch(m, three_lengths(), items), ZELCOR_OK);
  EXPECT_EQ(items, (std::vector<Item>(3, Item{ZELCOR_ERR_INVALID_ARGUMENT, ""})));
}

TEST(BatchItems, AnAbortWhileEncodingEndsTheCallWithoutItems) {
  LabelledModel placed(fixture::make_cohere_fixture(seeded_spec()), ZELCOR_DEVICE_KIND_VULKAN);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  session_of(m).abort_callback = [](void*) { return 1; };
  std::vector<Item> items;
  EXPECT_EQ(run_batch(m, three_lengths(), items), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(session_of(m).aborted);
  EXPECT_TRUE(items.empty());
}

TEST(BatchCache, ReusedAndClearedOnlyForTheSameBatchLengthAndContext) {
  LabelledModel placed(fixture::make_cohere_fixture(seeded_spec()), ZELCOR_DEVICE_KIND_VULKAN);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  session_of(m).kv_cache_type = 1;
  EncDecKvCache& cache = session_of(m).cache;
  std::vector<Item> first, again, items;
  ASSERT_EQ(run_batch(m, three_lengths(), first), ZELCOR_OK);
  EXPECT_EQ(cache.batch, 3);
  const ggml_backend_buffer_t buffer = cache.buffer;
  ASSERT_EQ(run_batch(m, three_lengths(), again), ZELCOR_OK);
  EXPECT_EQ(cache.buffer, buffer);
  EXPECT_EQ(again, first);
  // Two utterances: a batch of another size gets a cache of its own.
  std::vector<std::vector<float>> two = three_lengths();
  two.pop_back();
  ASSERT_EQ(run_batch(m, two, items), ZELCOR_OK);
  EXPECT_EQ(cache.batch, 2);
  EXPECT_EQ(items, (std::vector<Item>{first[0], first[1]}));
  // A single run after the batch replaces the batched cache with its own layout.
  EXPECT_EQ(single(m, two[0]), first[0]);
  EXPECT_EQ(cache.batch, 1);
  EXPECT_EQ(cache.n_ctx, 32);
}

TEST(BatchTimings, PerfDebugLogsOneLineAndItemsShareTheTimes) {
  LabelledModel placed(fixture::make_cohere_fixture(seeded_spec()), ZELCOR_DEVICE_KIND_VULKAN);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ScopedEnv perf("ZELCOR_PERF_DEBUG", "1");
  LogCapture log;
  std::vector<Item> items;
  ASSERT_EQ(run_batch(m, three_lengths(), items), ZELCOR_OK);
  // The longest utterance, 20000 samples, has 126 frames: 16 encoder frames.
  EXPECT_TRUE(log.contains("cohere run_batch: n=3 T_enc_max=16 kv_cap=32 prompt=10\n  mel="));
  EXPECT_TRUE(log.contains("ms (parallel)  enc="));
  EXPECT_TRUE(log.contains("ms (serial x3)  decode="));
  const auto& results = session_of(m).batch_results;
  ASSERT_EQ(results.size(), 3u);
  EXPECT_GT(results[0].decode_us, 0);
  for (const BatchItemResult& r : results) {
    EXPECT_EQ(r.mel_us, results[0].mel_us);
    EXPECT_EQ(r.encode_us, results[0].encode_us);
    EXPECT_EQ(r.decode_us, results[0].decode_us);
  }
}

}  // namespace
}  // namespace zelcor::cohere::test
