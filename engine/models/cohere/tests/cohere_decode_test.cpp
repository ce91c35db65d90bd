// Decoding of single utterances on position-scripted models (the k-th token is the script's k-th
// entry) and on seeded ones: the published text, the stops and limits, the cache rules, the
// abort, and the agreement of the rebuilt-step and fixed-step paths.
#include <gtest/gtest.h>

#include <ostream>
#include <tuple>
#include <string>
#include <vector>

#include <ggml-backend.h>

#include "cohere_fixture.h"
#include "cohere_handles.h"
#include "core/encdec/enc_dec_limits.h"
#include "labelled_model.h"
#include "models/cohere/cohere_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::cohere::test {
namespace {

using fixture::CohereFixtureSpec;
using fixture::kEosId;
using testkit::LoadedModel;
using testkit::LogCapture;

constexpr int32_t kHi = fixture::kFirstOrdinaryId;  // "▁hi"
constexpr int32_t kThe = kHi + 1;                  // "▁the"
constexpr int32_t kRe = kHi + 2;                   // "re"

// The device kind a model is placed on for a step path: the fixed step path on a CPU labelled
// Vulkan, the rebuilt one on the plain CPU.
int32_t path_kind(bool fixed) { return fixed ? ZELCOR_DEVICE_KIND_VULKAN : 0; }


std::vector<float> audio(size_t n, uint64_t seed = 3) { return testkit::seeded_values(seed, n, 0.2f); }

std::vector<int32_t> repeated(std::vector<int32_t> head, const std::vector<int32_t>& block, size_t total) {
  while (head.size() < total) head.push_back(block[(head.size() - 2) % block.size()]);
  return head;
}

zelcor_status run(LoadedModel& m, const std::vector<float>& samples, const char* language = nullptr) {
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.language = language;
  return zelcor_run(m.session, samples.data(), static_cast<int>(samples.size()), &params);
}

class ScriptedPaths : public ::testing::TestWithParam<bool> {};

TEST_P(ScriptedPaths, PublishesTheScriptAsTextWithoutItsLeadingSpace) {
  CohereFixtureSpec spec;
  spec.script = {kHi, kThe, kRe, kEosId};
  LabelledModel placed(fixture::make_cohere_fixture(spec), path_kind(GetParam()));
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ASSERT_EQ(run(m, audio(16000)), ZELCOR_OK);
  const CohereSession& s = session_of(m);
  EXPECT_TRUE(s.has_result);
  EXPECT_EQ(s.raw_text, " hi there");
  EXPECT_EQ(s.full_text, "hi there");
  ASSERT_EQ(s.segments.size(), 1u);
  EXPECT_EQ(s.segments[0].text, "hi there");
  EXPECT_EQ(s.segments[0].t0_ms, 0);
  EXPECT_EQ(s.segments[0].t1_ms, 0);
  EXPECT_EQ(s.timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_GT(s.decode_us, 0);
}

TEST_P(ScriptedPaths, AnEndOfTextFirstPublishesNothing) {
  CohereFixtureSpec spec;
  spec.script = {kEosId};
  LabelledModel placed(fixture::make_cohere_fixture(spec), path_kind(GetParam()));
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  ASSERT_EQ(run(m, audio(8000)), ZELCOR_OK);
  const CohereSession& s = session_of(m);
  EXPECT_FALSE(s.has_result);
  EXPECT_TRUE(s.full_text.empty());
  EXPECT_TRUE(s.segments.empty());
  EXPECT_GT(s.decode_us, 0);
}

struct StopCase {
  const char* name;
  std::vector<int32_t> script;
  uint32_t positions;     // max_seq_len
  int32_t session_n_ctx;  // 0: the model's
  zelcor_status status;
  std::vector<int32_t> published;  // pieces of the published text, in order
  const char* warning;
};

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class Stops : public ::testing::TestWithParam<std::tuple<StopCase, bool>> {};

TEST_P(Stops, EndWithTheirStatusAndTokens) {
  const auto& [c, fixed] = GetParam();
  CohereFixtureSpec spec;
  spec.script = c.script;
  spec.max_seq_len = c.positions;
  LabelledModel placed(fixture::make_cohere_fixture(spec), path_kind(fixed));
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  session_of(m).n_ctx = c.session_n_ctx;
  LogCapture log;
  EXPECT_EQ(run(m, audio(16000)), c.status);
  const auto& vocab = static_cast<const CohereModel*>(m.model)->vocab;
  EXPECT_EQ(session_of(m).raw_text, vocab.decode(c.published.data(), static_cast<int64_t>(c.published.size())));
  EXPECT_TRUE(log.contains(c.warning)) << c.warning;
}

const std::vector<int32_t> kBlock = {kHi + 2, kHi + 3, kHi + 4, kHi + 5};

INSTANTIATE_TEST_SUITE_P(
    Cases, Stops,
    ::testing::Combine(
        ::testing::Values(
            // Room for the first token only.
            StopCase{"context_for_one_token", {kHi, kThe, kEosId}, 64, 11, ZELCOR_ERR_OUTPUT_TRUNCATED, {kHi},
                     "cohere run: output truncated at 1 tokens"},
            // 64 positions: 54 new tokens, the last 52 a repeated 4-token block, trimmed to one copy.
            StopCase{"cut_by_the_context", repeated({kHi, kThe}, kBlock, 60), 64, 0, ZELCOR_ERR_OUTPUT_TRUNCATED,
                     {kHi, kThe, kHi + 2, kHi + 3, kHi + 4, kHi + 5}, "cohere run: dropped 48 tokens"},
            // A block repeated 16 times stops the decode with the repeats dropped.
            StopCase{"repeating_block", repeated({kHi, kThe}, kBlock, 110), 128, 0, ZELCOR_ERR_REPETITION,
                     {kHi, kThe, kHi + 2, kHi + 3, kHi + 4, kHi + 5}, "cohere run: output began repeating a 4-token"}),
        ::testing::Bool()),
    [](const auto& info) {
      return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_fixed" : "_rebuilt");
    });

// The encoder frames of `samples` through the model's front end and subsampling.
int32_t encoder_frames(const LoadedModel& m, const std::vector<float>& samples) {
  const auto& model = *static_cast<const CohereModel*>(m.model);
  std::vector<float> mel;
  int32_t mels = 0, frames = 0;
  EXPECT_EQ(model.frontend->compute(samples.data(), samples.size(), mel, mels, frames, 1, 0), 0);
  return enc_dec_subsampled_frames(frames, 8);
}

TEST(LengthLimit, OneFrameOverTheLimitIsRefusedExactlyAtTheLimitRuns) {
  CohereFixtureSpec spec;
  spec.script = {kHi, kEosId};
  const std::vector<float> samples = audio(16000);
  const int32_t frames = encoder_frames(LoadedModel(fixture::make_cohere_fixture(spec)), samples);
  struct Case {
    uint32_t limit;
    zelcor_status status;
  };
  for (const Case c : {Case{static_cast<uint32_t>(frames - 1), ZELCOR_ERR_INPUT_TOO_LONG},
                       Case{static_cast<uint32_t>(frames), ZELCOR_OK}, Case{0, ZELCOR_OK}}) {
    spec.pos_emb_max_len = c.limit;
    LoadedModel m(fixture::make_cohere_fixture(spec));
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    LogCapture log;
    EXPECT_EQ(run(m, samples), c.status) << c.limit;
    const std::string message = "cohere run: input too long — " + std::to_string(frames) +
                                " encoder frames exceed the " + std::to_string(c.limit) + " the model supports";
    EXPECT_EQ(log.contains(message), c.status == ZELCOR_ERR_INPUT_TOO_LONG) << c.limit;
  }
}

TEST(KvCache, ElementTypeFollowsTheSessionKvType) {
  CohereFixtureSpec spec;
  spec.script = {kHi, kEosId};
  LoadedModel m(fixture::make_cohere_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  const std::vector<float> samples = audio(8000);
  for (auto [kv, type] : {std::pair{1, GGML_TYPE_F32}, std::pair{0, GGML_TYPE_F16}, std::pair{2, GGML_TYPE_F16}}) {
    session_of(m).kv_cache_type = kv;
    LogCapture log;
    ASSERT_EQ(run(m, samples), ZELCOR_OK);
    EXPECT_EQ(session_of(m).cache.type(), type) << kv;
    const int32_t t_enc = session_of(m).cache.T_enc;
    const std::string layout = std::string(" (") + ggml_type_name(type) + ") (self: 64 session x 2 layers, cross: " +
                               std::to_string(t_enc) + " T_enc x 2 layers)";
    // The F16 cache made for type 0 is kept for type 2.
    EXPECT_EQ(log.contains(layout), kv != 2) << kv;
    EXPECT_EQ(log.contains("cohere kv_cache: allocated "), kv != 2) << kv;
    EXPECT_EQ(session_of(m).full_text, "hi");
  }
}

TEST(KvCache, ReusedForTheSameLayoutReallocatedOtherwise) {
  CohereFixtureSpec spec;
  spec.script = {kHi, kThe, kEosId};
  LoadedModel m(fixture::make_cohere_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  EncDecKvCache& cache = session_of(m).cache;
  ASSERT_EQ(run(m, audio(16000, 1)), ZELCOR_OK);
  const ggml_backend_buffer_t first = cache.buffer;
  const int32_t t_enc = cache.T_enc;
  EXPECT_EQ(cache.n_ctx, 64);
  // The prompt, then the steps that produced "▁the" and the end of text.
  EXPECT_EQ(cache.n_past, fixture::kPromptLength + 2);
  ASSERT_EQ(run(m, audio(16000, 2)), ZELCOR_OK);
  EXPECT_EQ(cache.buffer, first);
  EXPECT_EQ(cache.T_enc, t_enc);
  // Another encoder length, then another context: each gets a cache of its own layout.
  ASSERT_EQ(run(m, audio(24000)), ZELCOR_OK);
  EXPECT_GT(cache.T_enc, t_enc);
  const int32_t longer = cache.T_enc;
  session_of(m).n_ctx = 20;
  ASSERT_EQ(run(m, audio(24000)), ZELCOR_OK);
  EXPECT_EQ(cache.T_enc, longer);
  EXPECT_EQ(cache.n_ctx, 20);
  session_of(m).n_ctx = 0;
  ASSERT_EQ(run(m, audio(24000)), ZELCOR_OK);
  EXPECT_EQ(cache.n_ctx, 64);
  EXPECT_EQ(session_of(m).full_text, "hi the");
}

struct AbortAfter {
  int calls = 0;
  int stop_at = 0;
  static int callback(void* user) {
    auto* self = static_cast<AbortAfter*>(user);
    return ++self->calls >= self->stop_at ? 1 : 0;
  }
};

TEST_P(ScriptedPaths, AnAbortMidDecodePublishesTheTokensSoFar) {
  CohereFixtureSpec spec;
  spec.script = {kHi, kThe, kRe, kHi, kEosId};
  LabelledModel placed(fixture::make_cohere_fixture(spec), path_kind(GetParam()));
  LoadedModel& m = placed.loaded;
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  // Polled once before the run and once before each step: the third poll is the second step's.
  AbortAfter abort{0, 3};
  session_of(m).abort_callback = &AbortAfter::callback;
  session_of(m).abort_user_data = &abort;
  EXPECT_EQ(run(m, audio(16000)), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(session_of(m).aborted);
  EXPECT_EQ(session_of(m).raw_text, " hi the");
}

TEST(CohereRun, AnUnknownLanguageFailsWithItsPiece) {
  CohereFixtureSpec spec;
  spec.script = {kHi, kEosId};
  LoadedModel m(fixture::make_cohere_fixture(spec));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  LogCapture log;
  EXPECT_EQ(run(m, audio(8000), "xx"), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("cohere run: unknown prompt token '<|xx|>'"));
  EXPECT_EQ(run(m, audio(8000), "de"), ZELCOR_OK);
  EXPECT_EQ(session_of(m).full_text, "hi");
}

// Seeded decoder weights: the tokens depend on the audio through the cross attention.
std::string seeded_text(bool fixed, int32_t kv_type, size_t samples) {
  CohereFixtureSpec spec;
  spec.scale = 0.6f;
  spec.max_seq_len = 32;
  LabelledModel placed(fixture::make_cohere_fixture(spec), path_kind(fixed));
  LoadedModel& m = placed.loaded;
  EXPECT_EQ(m.load_status, ZELCOR_OK);
  EXPECT_EQ(enc_dec_fixed_step_path(m.model->primary_kind), fixed);
  session_of(m).kv_cache_type = kv_type;
  const zelcor_status status = run(m, audio(samples, 9));
  EXPECT_TRUE(status == ZELCOR_OK || status == ZELCOR_ERR_OUTPUT_TRUNCATED || status == ZELCOR_ERR_REPETITION);
  return session_of(m).raw_text;
}

TEST(StepPaths, RebuiltAndFixedStepsGiveTheSameTokens) {
  for (auto [kv, samples] : {std::pair{1, size_t{8000}}, std::pair{2, size_t{30000}}}) {
    const std::string rebuilt = seeded_text(false, kv, samples);
    EXPECT_FALSE(rebuilt.empty());
    EXPECT_EQ(seeded_text(true, kv, samples), rebuilt) << kv << " " << samples;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, ScriptedPaths, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "fixed" : "rebuilt"; });

}  // namespace
}  // namespace zelcor::cohere::test
