// Single runs on token-chain models (the token after t is the script's successor of t, whatever the
// audio) and seeded ones: the budget of positions, the published text and token records, the stops
// at end of text, at the budget and on repetition, audio beyond the position table, the cache rules
// and agreement with the double-precision reference.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/moonshine_streaming/moonshine_streaming_arch.h"
#include "models/moonshine_streaming/moonshine_streaming_decode.h"
#include "models/moonshine_streaming/moonshine_streaming_encode.h"
#include "moonshine_streaming_fixture.h"
#include "reference_moonshine_streaming.h"
#include "streaming_test_model.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming::test {
namespace {

using fixture::kEosId;
using fixture::MoonshineStreamingFixtureSpec;
using testkit::LogCapture;

constexpr int32_t kOne = fixture::kFirstWordId;  // "▁one"
constexpr int32_t kTwo = kOne + 1;               // "▁two"
constexpr int32_t kS = kOne + 2;                 // "s"
constexpr int32_t kGo = kOne + 3;                // "▁go"

std::vector<float> samples(size_t n, uint64_t seed = 3) { return testkit::seeded_values(seed, n, 0.3f); }

zelcor_status run_on(StreamingModel& m, const std::vector<float>& audio) {
  return zelcor_run(&m.session(), audio.data(), static_cast<int>(audio.size()), nullptr);
}

MoonshineStreamingFixtureSpec scripted(std::vector<int32_t> script, uint32_t positions = 32) {
  MoonshineStreamingFixtureSpec spec;
  spec.script = std::move(script);
  spec.max_position_embeddings = positions;
  return spec;
}

TEST(MoonshineStreamingBudget, PositionsGrowWithTheAudioUpToThePositionCap) {
  const struct {
    int32_t t_enc, frame_len, positions, budget;
  } cases[] = {
      {100, 80, 448, 37},  // 2 s: 6.5 tokens a second plus 24
      {100, 80, 32, 32},   // the position cap
      {100, 80, 37, 37},   // a budget not below the cap is the cap
      {1, 80, 448, 24},   {1, 80, 20, 20}, {800, 80, 4096, 128}, {50, 64, 448, 29},
  };
  for (const auto& c : cases) {
    MoonshineStreamingHParams hp;
    hp.frame_len = c.frame_len;
    hp.max_position_embeddings = c.positions;
    EXPECT_EQ(decode_budget(hp, c.t_enc), c.budget) << c.t_enc << " frames, " << c.positions << " positions";
  }
}

TEST(MoonshineStreamingPasses, EncoderAndAdapterRefuseWhatTheyCannotTake) {
  StreamingModel m(MoonshineStreamingFixtureSpec{});
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  std::vector<float> out;
  int32_t t_enc = 0;
  for (int32_t n : {0, 120}) {
    LogCapture log;
    EXPECT_EQ(encode_window(m.session(), m.model(), samples(160).data(), n, false, out, t_enc),
              ZELCOR_ERR_INVALID_ARGUMENT);
    EXPECT_TRUE(log.contains("moonshine_streaming encode_window: invalid n_samples=" + std::to_string(n) +
                             " (frame_len=80)"));
  }
  const std::vector<float> frames = testkit::seeded_values(5, 16 * 3, 1.0f);
  EXPECT_EQ(run_adapter(m.session(), m.model(), frames, 3, 29, false, out), ZELCOR_OK);
  EXPECT_EQ(out.size(), 48u);
  LogCapture log;
  EXPECT_EQ(run_adapter(m.session(), m.model(), frames, 3, 30, false, out), ZELCOR_ERR_INPUT_TOO_LONG);
  EXPECT_TRUE(log.contains(
      "moonshine_streaming adapter: frames 30..32 are beyond the 32 positions the model covers (640 ms)"));
  EXPECT_EQ(run_adapter(m.session(), m.model(), {}, 0, 0, false, out), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST(MoonshineStreamingRun, PublishesTheTextAndOneRecordPerToken) {
  StreamingModel m(scripted({kOne, kTwo, kS, kEosId}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  ASSERT_EQ(run_on(m, samples(1600)), ZELCOR_OK);
  const MoonshineStreamingSession& s = m.session();
  EXPECT_TRUE(s.has_result);
  EXPECT_EQ(s.raw_text, " one twos");
  EXPECT_EQ(s.full_text, "one twos");
  ASSERT_EQ(s.segments.size(), 1u);
  EXPECT_EQ(s.segments[0].text, "one twos");
  EXPECT_EQ(s.segments[0].first_token, 0);
  EXPECT_EQ(s.segments[0].n_tokens, 3);
  EXPECT_EQ(s.segments[0].n_words, 0);
  ASSERT_EQ(s.tokens.size(), 3u);
  const std::pair<int32_t, const char*> expected[] = {{kOne, " one"}, {kTwo, " two"}, {kS, "s"}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.tokens[i].id, expected[i].first);
    EXPECT_EQ(s.tokens[i].text, expected[i].second);
    EXPECT_EQ(s.tokens[i].t0_ms, 0);
    EXPECT_EQ(s.tokens[i].t1_ms, 0);
    EXPECT_EQ(s.tokens[i].p, 0.0f);
    EXPECT_EQ(s.tokens[i].word_index, -1);
  }
  EXPECT_TRUE(s.words.empty());
  EXPECT_EQ(s.timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  EXPECT_EQ(s.mel_us, 0);
  EXPECT_GT(s.encode_us, 0);
  EXPECT_GT(s.decode_us, 0);
}

TEST(MoonshineStreamingRun, AnEndOfTextFirstPublishesNothing) {
  StreamingModel m(scripted({kEosId}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  ASSERT_EQ(run_on(m, samples(800)), ZELCOR_OK);
  EXPECT_FALSE(m.session().has_result);
  EXPECT_TRUE(m.session().full_text.empty());
  EXPECT_TRUE(m.session().tokens.empty());
  EXPECT_TRUE(m.session().segments.empty());
}

TEST(MoonshineStreamingRun, OneSampleIsPaddedToAFrame) {
  StreamingModel m(scripted({kGo, kEosId}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  ASSERT_EQ(run_on(m, samples(1)), ZELCOR_OK);
  EXPECT_EQ(m.session().full_text, "go");
  EXPECT_EQ(m.session().cache.T_enc, 1);
}

// A chain through 26 distinct tokens that never ends.
std::vector<int32_t> endless_chain() {
  std::vector<int32_t> script;
  for (int32_t t = kOne; t < 30; ++t) script.push_back(t);
  return script;
}

// 80 samples (one encoder frame) allow 24 positions, a 20-position model 20.
TEST(MoonshineStreamingRun, ADecodeCutAtTheBudgetIsTruncated) {
  const struct {
    uint32_t positions;
    size_t tokens;
    const char* reason;
  } cases[] = {{32, 24, "generation budget (24)"}, {20, 20, "position cap (20)"}};
  for (const auto& c : cases) {
    MoonshineStreamingFixtureSpec spec = scripted(endless_chain(), c.positions);
    spec.dec_ffn_dim = 32;
    StreamingModel m(spec);
    ASSERT_EQ(m.load_status(), ZELCOR_OK);
    LogCapture log;
    EXPECT_EQ(run_on(m, samples(80)), ZELCOR_ERR_OUTPUT_TRUNCATED);
    EXPECT_EQ(m.session().tokens.size(), c.tokens);
    const std::string warning = "moonshine run: output truncated at " + std::to_string(c.tokens) +
                                " tokens — decode reached the " + c.reason +
                                " before end-of-stream; the transcript may be incomplete.";
    EXPECT_TRUE(log.contains(warning)) << warning;
  }
}

// "one two two ...": 40 ms frames let the budget grow past the 64 repeats that stop a decode (50
// frames: 76 positions) or end it at a budget with the repeats trimmed (10 frames: 34 positions).
TEST(MoonshineStreamingRun, RepeatsStopTheDecodeOrAreTrimmedAtTheBudget) {
  MoonshineStreamingFixtureSpec spec = scripted({kOne, kTwo}, 128);
  spec.frame_len = 640;
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const struct {
    int32_t frames;
    zelcor_status status;
  } cases[] = {{50, ZELCOR_ERR_REPETITION}, {10, ZELCOR_ERR_OUTPUT_TRUNCATED}};
  for (const auto& c : cases) {
    EXPECT_EQ(run_on(m, samples(size_t{4} * 640 * static_cast<size_t>(c.frames))), c.status) << c.frames;
    EXPECT_EQ(m.session().full_text, "one two") << c.frames;
    EXPECT_EQ(m.session().tokens.size(), 2u) << c.frames;
  }
}

TEST(MoonshineStreamingRun, AudioBeyondThePositionTableIsRefused) {
  StreamingModel m(scripted({kGo, kEosId}, 4));  // 4 encoder frames: 1280 samples, 80 ms
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  EXPECT_EQ(m.model().caps.max_audio_ms, 80);
  ASSERT_EQ(run_on(m, samples(1280)), ZELCOR_OK);
  EXPECT_EQ(m.session().full_text, "go");
  LogCapture log;
  EXPECT_EQ(run_on(m, samples(1281)), ZELCOR_ERR_INPUT_TOO_LONG);
  EXPECT_TRUE(
      log.contains("moonshine_streaming run: 1281 samples give 5 encoder frames, more than the 4 positions "
                   "the model covers (80 "
                   "ms)"));
  EXPECT_FALSE(m.session().has_result);
}

TEST(MoonshineStreamingRun, TheCacheIsKeptForTheSameLengthOnly) {
  StreamingModel m(scripted({kOne, kEosId}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const std::string allocated = "moonshine_streaming kv_cache: allocated";
  const struct {
    size_t samples;
    uint64_t seed;
    bool allocates;
    int32_t t_enc;  // 30 and 29 input frames both give 8
  } runs[] = {{1600, 3, true, 5}, {1600, 9, false, 5}, {2400, 3, true, 8}, {2320, 3, false, 8}};
  for (const auto& r : runs) {
    LogCapture log;
    ASSERT_EQ(run_on(m, samples(r.samples, r.seed)), ZELCOR_OK);
    EXPECT_EQ(log.contains(allocated), r.allocates) << r.samples;
    EXPECT_EQ(m.session().cache.T_enc, r.t_enc);
    EXPECT_EQ(m.session().cache.n_ctx, 32);
    EXPECT_EQ(m.session().cache.batch, 1);
    EXPECT_EQ(m.session().cache.type(), GGML_TYPE_F32);
  }
  m.session().kv_cache_type = 2;
  LogCapture log;
  ASSERT_EQ(run_on(m, samples(2400)), ZELCOR_OK);
  EXPECT_TRUE(log.contains(allocated));
  EXPECT_EQ(m.session().cache.type(), GGML_TYPE_F16);
}

TEST(MoonshineStreamingRun, AnAbortBeforeDecodingPublishesNothing) {
  StreamingModel m(scripted({kOne, kEosId}));
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  m.session().abort_callback = [](void*) { return 1; };
  EXPECT_EQ(run_on(m, samples(800)), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(m.session().aborted);
  EXPECT_FALSE(m.session().has_result);
}

// Seeded weights: the greedy tokens follow the audio, and match the reference's.
TEST(MoonshineStreamingRun, SeededTokensMatchTheReference) {
  MoonshineStreamingFixtureSpec spec;
  spec.scale = 0.6f;
  spec.seed = 5;
  spec.adapter_has_proj = true;
  StreamingModel m(spec);
  ASSERT_EQ(m.load_status(), ZELCOR_OK);
  const std::vector<float> audio = samples(1760, 4);
  const zelcor_status status = run_on(m, audio);
  ASSERT_TRUE(status == ZELCOR_OK || status == ZELCOR_ERR_OUTPUT_TRUNCATED ||
              status == ZELCOR_ERR_REPETITION);
  std::vector<int32_t> got;
  for (const auto& t : m.session().tokens) got.push_back(t.id);
  const std::vector<double> adapted = reference_adapter(spec, reference_encoder(spec, audio), 0);
  const std::vector<int32_t> expected = reference_greedy(spec, adapted, 24);  // the budget of 6 frames
  ASSERT_FALSE(got.empty());
  ASSERT_LE(got.size(), expected.size());
  // A cut decode drops a repeating tail; what is left is the reference's beginning.
  EXPECT_EQ(got, std::vector<int32_t>(expected.begin(),
                                      expected.begin() + static_cast<std::ptrdiff_t>(got.size())));
  if (status == ZELCOR_OK) {
    EXPECT_EQ(got.size(), expected.size());
  }
}

}  // namespace
}  // namespace zelcor::moonshine_streaming::test
