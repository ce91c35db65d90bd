// Batched runs: the batched decode (reached on a CPU labelled with a GPU device kind) and the
// serial way give every utterance the texts of its single run; a transcript prefix takes the
// serial way; a language the model cannot take fails the whole call.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "canary_fixture.h"
#include "models/canary/canary_arch.h"
#include "models/canary/canary_model.h"
#include "testkit/labelled_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::canary::test {
namespace {

using fixture::CanaryFixtureSpec;
using testkit::LabelledModel;
using testkit::LoadedModel;
using testkit::LogCapture;

// Seeded decoder weights whose tokens depend on the audio (strong cross-attention); 32 positions
// keep the decodes short.
CanaryFixtureSpec seeded_batch_spec() {
  CanaryFixtureSpec spec;
  spec.scale = 0.6f;
  spec.max_position = 32;
  spec.cross_gain = 3.0f;
  return spec;
}

struct Texts {
  int status = 0;
  std::string full_text, raw_text;
  bool operator==(const Texts&) const = default;
};

void PrintTo(const Texts& t, std::ostream* os) {
  *os << "{" << t.status << ", \"" << t.full_text << "\", \"" << t.raw_text << "\"}";
}

CanarySession& batch_session(LoadedModel& m) { return *static_cast<CanarySession*>(m.session); }

// A tone of `hz` over seeded noise: utterances of distinct spectra, so that their decodes differ.
std::vector<float> tone(double hz, size_t samples, uint64_t seed) {
  std::vector<float> a = testkit::seeded_values(seed, samples, 0.02f);
  for (size_t i = 0; i < samples; ++i)
    a[i] += 0.3f * static_cast<float>(std::sin(2.0 * M_PI * hz * i / 16000.0));
  return a;
}

std::vector<std::vector<float>> three_utterances() {
  return {tone(300.0, 8000, 21), tone(2500.0, 20000, 22), testkit::seeded_values(23, 13000, 0.2f)};
}

std::vector<Texts> singles(const std::vector<std::vector<float>>& audio, const zelcor_run_params* p) {
  LoadedModel m(fixture::make_canary_fixture(seeded_batch_spec()));
  EXPECT_EQ(m.load_status, ZELCOR_OK);
  std::vector<Texts> out;
  if (m.load_status != ZELCOR_OK) return out;
  batch_session(m).kv_cache_type = 1;
  for (const auto& a : audio) {
    const int status = canary_ops().run(m.session, a.data(), static_cast<int>(a.size()), p);
    const CanarySession& s = batch_session(m);
    out.push_back({status, s.full_text, s.raw_text});
    batch_session(m).reset_result();
  }
  return out;
}

int run_batch(LoadedModel& m, const std::vector<std::vector<float>>& audio, const zelcor_run_params* p,
              std::vector<Texts>& items) {
  std::vector<const float*> pointers;
  std::vector<int> counts;
  for (const auto& a : audio) {
    pointers.push_back(a.data());
    counts.push_back(static_cast<int>(a.size()));
  }
  CanarySession& s = batch_session(m);
  s.batch_results.clear();
  const int status =
      canary_ops().run_batch(m.session, pointers.data(), counts.data(), static_cast<int>(audio.size()), p);
  items.clear();
  for (const BatchItemResult& r : s.batch_results) items.push_back({r.status, r.full_text, r.raw_text});
  return status;
}

struct WayCase {
  const char* name;
  int32_t device_kind;  // the label of the batch's CPU, or 0 for the plain CPU
  const char* target;   // a translation target, or null to transcribe
  const char* prefix;
  bool keep_special;
};

void PrintTo(const WayCase& c, std::ostream* os) { *os << c.name; }

class BatchWays : public ::testing::TestWithParam<WayCase> {};

TEST_P(BatchWays, EveryUtteranceGetsItsSingleRunTexts) {
  const WayCase& c = GetParam();
  zelcor_run_params p{};
  p.struct_size = sizeof(p);
  p.language = "en";
  p.task = c.target != nullptr ? ZELCOR_TASK_TRANSLATE : ZELCOR_TASK_TRANSCRIBE;
  p.target_language = c.target;
  p.prefix = c.prefix;
  p.keep_special_tags = c.keep_special;
  const std::vector<std::vector<float>> audio = three_utterances();
  const std::vector<Texts> expected = singles(audio, &p);
  LabelledModel placed(fixture::make_canary_fixture(seeded_batch_spec()), c.device_kind);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  batch_session(m).kv_cache_type = 1;
  std::vector<Texts> items;
  ASSERT_EQ(run_batch(m, audio, &p, items), ZELCOR_OK);
  EXPECT_EQ(items, expected);
  // The utterances decode differently, so an item given another's encoding would show.
  ASSERT_EQ(expected.size(), 3u);
  EXPECT_NE(expected[0].raw_text, expected[1].raw_text);
  EXPECT_NE(expected[1].raw_text, expected[2].raw_text);
  EXPECT_NE(expected[0].raw_text, expected[2].raw_text);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, BatchWays,
    ::testing::Values(WayCase{"batched", ZELCOR_DEVICE_KIND_VULKAN, nullptr, nullptr, false},
                      WayCase{"batched_special_kept", ZELCOR_DEVICE_KIND_VULKAN, nullptr, nullptr, true},
                      WayCase{"batched_translation", ZELCOR_DEVICE_KIND_CUDA, "de", nullptr, false},
                      WayCase{"prefix_the_serial_way", ZELCOR_DEVICE_KIND_VULKAN, nullptr, "hi", false},
                      WayCase{"serial_on_cpu", 0, nullptr, nullptr, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CanaryBatch, ALanguageWithoutTokenFailsTheCallWithoutAMessage) {
  for (int32_t kind : {0, static_cast<int32_t>(ZELCOR_DEVICE_KIND_VULKAN)}) {
    LabelledModel placed(fixture::make_canary_fixture(seeded_batch_spec()), kind);
    LoadedModel& m = placed.loaded;
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    zelcor_run_params p{};
    p.struct_size = sizeof(p);
    p.language = "xx";
    std::vector<Texts> items;
    LogCapture log;
    EXPECT_EQ(run_batch(m, three_utterances(), &p, items), ZELCOR_ERR_UNSUPPORTED_LANGUAGE);
    EXPECT_TRUE(items.empty());
    EXPECT_FALSE(log.contains("canary run"));
  }
}

TEST(CanaryBatch, APromptThatCannotBeBuiltFailsTheBatchedCall) {
  CanaryFixtureSpec spec = seeded_batch_spec();
  spec.special.erase("noitn_id");
  LabelledModel placed(fixture::make_canary_fixture(spec), ZELCOR_DEVICE_KIND_VULKAN);
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  std::vector<Texts> items;
  EXPECT_EQ(run_batch(m, three_utterances(), nullptr, items), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(items.empty());
}

}  // namespace
}  // namespace zelcor::canary::test
