// Single runs on token-chain models (the token after t is the script's successor of t) and on seeded
// ones: the published text, the stops at end of text, at the position cap and on repetition, the
// failures that publish nothing, the cache rules, and the agreement of both step paths with the
// reference.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <ggml-backend.h>

#include "core/encdec/enc_dec_limits.h"
#include "moonshine_handles.h"
#include "labelled_model.h"
#include "models/moonshine/moonshine_arch.h"
#include "models/moonshine/moonshine_model.h"
#include "moonshine_fixture.h"
#include "reference_moonshine.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::moonshine::test {
namespace {

using fixture::kEosId;
using fixture::MoonshineFixtureSpec;
using testkit::LabelledModel;
using testkit::LoadedModel;
using testkit::LogCapture;

constexpr int32_t kHi = fixture::kFirstWordId;  // "▁hi"
constexpr int32_t kThe = kHi + 1;               // "▁the"
constexpr int32_t kRe = kHi + 2;                // "re"
constexpr int32_t kA = kHi + 3;                 // "▁a"

// The device kind a model is placed on for a step path: the fixed step path on a CPU labelled
// Vulkan, the rebuilt one on the plain CPU.
int32_t path_kind(bool fixed) { return fixed ? ZELCOR_DEVICE_KIND_VULKAN : 0; }


// 600 samples: 148 encoder frames through the fixture's stem.
std::vector<float> audio(size_t n = 600, uint64_t seed = 3) { return testkit::seeded_values(seed, n, 0.2f); }

zelcor_status run(LoadedModel& m, const std::vector<float>& samples) {
  return zelcor_run(m.session, samples.data(), static_cast<int>(samples.size()), nullptr);
}

MoonshineFixtureSpec scripted(std::vector<int32_t> script, uint32_t positions = 64) {
  MoonshineFixtureSpec spec;
  spec.script = std::move(script);
  spec.max_position_embeddings = positions;
  return spec;
}

class ScriptedPaths : public ::testing::TestWithParam<bool> {};

TEST_P(ScriptedPaths, PublishesTheChainAsTextWithoutItsLeadingSpace) {
  LabelledModel placed(fixture::make_moonshine_fixture(scripted({kHi, kThe, kRe, kEosId})),
                       path_kind(GetParam()));
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ASSERT_EQ(enc_dec_fixed_step_path(m.model->primary_kind), GetParam());
  ASSERT_EQ(run(m, audio()), ZELCOR_OK);
  const MoonshineSession& s = session_of(m);
  EXPECT_TRUE(s.has_result);
  EXPECT_EQ(s.raw_text, " hi there");
  EXPECT_EQ(s.full_text, "hi there");
  ASSERT_EQ(s.segments.size(), 1u);
  EXPECT_EQ(s.segments[0].text, "hi there");
  EXPECT_EQ(s.segments[0].t0_ms, 0);
  EXPECT_EQ(s.segments[0].t1_ms, 0);
  EXPECT_EQ(s.timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_EQ(s.mel_us, 0);
  EXPECT_GT(s.encode_us, 0);
  EXPECT_GT(s.decode_us, 0);
}

TEST_P(ScriptedPaths, AnEndOfTextFirstPublishesNothing) {
  LabelledModel placed(fixture::make_moonshine_fixture(scripted({kEosId})), path_kind(GetParam()));
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ASSERT_EQ(run(m, audio()), ZELCOR_OK);
  const MoonshineSession& s = session_of(m);
  EXPECT_FALSE(s.has_result);
  EXPECT_TRUE(s.full_text.empty());
  EXPECT_TRUE(s.segments.empty());
}

struct AbortAt {
  int calls = 0;
  int stop_at = 0;
  static int callback(void* user) {
    auto* self = static_cast<AbortAt*>(user);
    return ++self->calls >= self->stop_at ? 1 : 0;
  }
};

TEST_P(ScriptedPaths, AnAbortMidDecodePublishesNothing) {
  LabelledModel placed(fixture::make_moonshine_fixture(scripted({kHi, kThe, kRe, kA, kEosId})),
                       path_kind(GetParam()));
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  // Count the polls of a whole run, then abort at its last one, which comes after tokens exist.
  AbortAt count{0, 1 << 30};
  session_of(m).abort_callback = &AbortAt::callback;
  session_of(m).abort_user_data = &count;
  ASSERT_EQ(run(m, audio()), ZELCOR_OK);
  ASSERT_GE(count.calls, 3);
  AbortAt abort{0, count.calls};
  session_of(m).abort_user_data = &abort;
  EXPECT_EQ(run(m, audio()), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(session_of(m).aborted);
  EXPECT_FALSE(session_of(m).has_result);
  EXPECT_TRUE(session_of(m).raw_text.empty());
}

INSTANTIATE_TEST_SUITE_P(Paths, ScriptedPaths, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "fixed" : "rebuilt"; });

struct StopCase {
  const char* name;
  std::vector<int32_t> script;
  uint32_t positions;
  zelcor_status status;
  std::vector<int32_t> published;
  const char* warning;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stops : public ::testing::TestWithParam<std::tuple<StopCase, bool>> {};

TEST_P(Stops, EndWithTheirStatusAndTokens) {
  const auto& [c, fixed] = GetParam();
  LabelledModel placed(fixture::make_moonshine_fixture(scripted(c.script, c.positions)), path_kind(fixed));
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  LogCapture log;
  EXPECT_EQ(run(m, audio()), c.status);
  const auto& vocab = model_of(m).vocab;
  EXPECT_EQ(session_of(m).raw_text,
            vocab.decode(c.published.data(), static_cast<int64_t>(c.published.size())));
  EXPECT_TRUE(session_of(m).has_result);
  EXPECT_TRUE(log.contains(c.warning)) << c.warning;
}

// hi → the → re → a → hi ...: a 4-token cycle from the first token.
const std::vector<int32_t> kCycle = {kHi, kThe, kRe, kA, kHi};

INSTANTIATE_TEST_SUITE_P(
    Cases, Stops,
    ::testing::Combine(
        ::testing::Values(
            // One token per position: three positions give three tokens and no end of text.
            StopCase{"position_cap",
                     {kHi, kThe, kRe, kA},
                     3,
                     ZELCOR_ERR_OUTPUT_TRUNCATED,
                     {kHi, kThe, kRe},
                     "moonshine run: output truncated at 3 tokens — decode reached the position cap (3) "
                     "before end-of-stream"},
            // The cycle 16 times over stops the decode with one copy kept.
            StopCase{"repeating_block",
                     kCycle,
                     128,
                     ZELCOR_ERR_REPETITION,
                     {kHi, kThe, kRe, kA},
                     "moonshine run: output began repeating a 4-token block"},
            // Ten copies by the cap: trimmed to one at the stop.
            StopCase{"repeats_at_the_cap",
                     kCycle,
                     40,
                     ZELCOR_ERR_OUTPUT_TRUNCATED,
                     {kHi, kThe, kRe, kA},
                     "moonshine run: dropped 36 tokens of a repeating 4-token block"}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_fixed" : "_rebuilt");
    });

TEST(MoonshineRun, FailuresBeforeTheDecodePublishNothing) {
  LoadedModel m(fixture::make_moonshine_fixture(scripted({kHi, kEosId})));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ASSERT_EQ(run(m, audio()), ZELCOR_OK);
  ASSERT_EQ(session_of(m).full_text, "hi");

  // Too short for the stem: 9 samples leave no frame after the third convolution.
  LogCapture log;
  EXPECT_EQ(run(m, audio(9)), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("moonshine encoder: input too short (n_samples=9 produces T_enc<=0)"));
  EXPECT_FALSE(session_of(m).has_result);
  EXPECT_TRUE(session_of(m).full_text.empty());

  const std::vector<float> samples = audio();
  EXPECT_EQ(moonshine_ops().run(m.session, nullptr, 600, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(moonshine_ops().run(m.session, samples.data(), 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(moonshine_ops().run(nullptr, samples.data(), 600, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);

  session_of(m).abort_callback = [](void*) { return 1; };
  EXPECT_EQ(run(m, samples), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(session_of(m).aborted);
  EXPECT_FALSE(session_of(m).has_result);
}

TEST(KvCache, ElementTypeFollowsTheSessionKvType) {
  LoadedModel m(fixture::make_moonshine_fixture(scripted({kHi, kEosId})));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  for (auto [kv, type] :
       {std::pair{0, GGML_TYPE_F32}, std::pair{2, GGML_TYPE_F16}, std::pair{1, GGML_TYPE_F32}}) {
    session_of(m).kv_cache_type = kv;
    ASSERT_EQ(run(m, audio()), ZELCOR_OK);
    EXPECT_EQ(session_of(m).cache.type(), type) << kv;
    EXPECT_EQ(session_of(m).full_text, "hi") << kv;
  }
}

TEST(KvCache, ReusedForTheSameEncoderLengthReallocatedOtherwise) {
  LoadedModel m(fixture::make_moonshine_fixture(scripted({kHi, kThe, kEosId})));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EncDecKvCache& cache = session_of(m).cache;
  LogCapture log;
  const auto allocations = [&log] {
    int n = 0;
    for (const std::string& line : log.lines()) n += line.find("kv_cache: allocated") != std::string::npos;
    return n;
  };
  ASSERT_EQ(run(m, audio(600, 1)), ZELCOR_OK);
  EXPECT_EQ(cache.n_ctx, 64);
  EXPECT_EQ(cache.T_enc, session_of(m).T_enc);
  const int32_t t_enc = cache.T_enc;
  // The start token, then the steps that produced "▁the" and the end of text.
  EXPECT_EQ(cache.n_past, 3);
  ASSERT_EQ(run(m, audio(600, 2)), ZELCOR_OK);
  EXPECT_EQ(allocations(), 1);
  EXPECT_EQ(cache.T_enc, t_enc);
  ASSERT_EQ(run(m, audio(800)), ZELCOR_OK);
  EXPECT_EQ(allocations(), 2);
  EXPECT_GT(cache.T_enc, t_enc);
  EXPECT_EQ(session_of(m).full_text, "hi the");
}

// Seeded weights, whose tokens depend on the audio through the encoder and the cross attention: one
// utterance ends at the position cap (and its best first token is id 0, which the first step
// passes over), the other on end of text.
TEST(SeededModel, BothStepPathsGiveTheReferenceTranscript) {
  MoonshineFixtureSpec spec;
  spec.max_position_embeddings = 12;
  spec.scale = 0.6f;
  for (const auto& [samples, status] :
       {std::pair{audio(700, 22), ZELCOR_ERR_OUTPUT_TRUNCATED}, std::pair{audio(550, 25), ZELCOR_OK}}) {
    const std::vector<double> encoded = reference_encoder(spec, samples);
    const int64_t t_enc = static_cast<int64_t>(encoded.size() / spec.d_model);
    const std::vector<int32_t> tokens = reference_greedy(spec, encoded, t_enc, 12);
    ASSERT_EQ(tokens.size() == 12, status == ZELCOR_ERR_OUTPUT_TRUNCATED);
    for (bool fixed : {false, true}) {
      SCOPED_TRACE(fixed ? "fixed" : "rebuilt");
      LabelledModel placed(fixture::make_moonshine_fixture(spec), path_kind(fixed));
      LoadedModel& m = placed.loaded;
      ASSERT_EQ(m.load_status, ZELCOR_OK);
      EXPECT_EQ(run(m, samples), status);
      EXPECT_EQ(session_of(m).raw_text,
                model_of(m).vocab.decode(tokens.data(), static_cast<int64_t>(tokens.size())));
    }
  }
}

}  // namespace
}  // namespace zelcor::moonshine::test
