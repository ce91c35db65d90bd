// Whole runs through the C interface: scripted answers (plain, word tags, a transcript prefix, a
// repetition, the budget reached), the context check, and greedy tokens against the reference.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "granite_speech_test_support.h"
#include "models/granite_speech/granite_speech_prompt.h"
#include "models/granite_speech/granite_speech_run.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_decoder.h"

namespace zelcor::granite::test {
namespace {

using fixture::GraniteSpeechFixture;
using fixture::GraniteSpeechFixtureSpec;
using fixture::make_granite_speech_fixture;
using fixture::script_ids;
using testkit::LogCapture;

std::vector<float> tone(int n) {
  std::vector<float> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    s[i] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * 440.0 * i / 16000));
  return s;
}

struct RunResult {
  int status = -1;
  std::string text, raw;
  int kind = -1;
  std::vector<std::pair<int64_t, int64_t>> words;
  std::vector<std::pair<int64_t, int64_t>> segments;
};

RunResult run_on(LoadedGranite& m, const std::vector<float>& audio, const zelcor_run_params& params) {
  RunResult r;
  r.status = zelcor_run(m.session_handle, audio.data(), static_cast<int>(audio.size()), &params);
  r.text = zelcor_full_text(m.session_handle);
  r.raw = zelcor_raw_text(m.session_handle);
  r.kind = zelcor_returned_timestamp_kind(m.session_handle);
  for (int i = 0; i < zelcor_n_words(m.session_handle); ++i) {
    zelcor_word w;
    zelcor_word_init(&w);
    EXPECT_EQ(zelcor_get_word(m.session_handle, i, &w), ZELCOR_OK);
    r.words.emplace_back(w.t0_ms, w.t1_ms);
  }
  for (int i = 0; i < zelcor_n_segments(m.session_handle); ++i) {
    zelcor_segment s;
    zelcor_segment_init(&s);
    EXPECT_EQ(zelcor_get_segment(m.session_handle, i, &s), ZELCOR_OK);
    r.segments.emplace_back(s.t0_ms, s.t1_ms);
  }
  return r;
}

GraniteSpeechFixtureSpec scripted(const std::vector<std::string>& pieces) {
  GraniteSpeechFixtureSpec spec;
  spec.capabilities = {{"word_timestamps", true}, {"transcript_prefix", true}};
  spec.script = script_ids(pieces);
  return spec;
}

TEST(GraniteSpeechRun, ScriptedAnswersGiveTheirTextAndStatus) {
  const std::vector<float> audio = tone(16000);
  struct Case {
    const char* name;
    std::vector<std::string> script;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"a transcript", {"<|end_of_role|>", " hello", " world", "<|end_of_text|>"}, ZELCOR_OK, " hello world"},
      {"an answer that ends at once", {"<|end_of_role|>", "<|end_of_text|>"}, ZELCOR_OK, ""},
      {"a repeating answer", {"<|end_of_role|>", " hello"}, ZELCOR_ERR_REPETITION, " hello"},
  };
  for (const Case& c : cases) {
    LoadedGranite m(make_granite_speech_fixture(scripted(c.script)).file);
    ASSERT_EQ(m.session_status, ZELCOR_OK) << c.name;
    const RunResult r = run_on(m, audio, default_params());
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.kind, ZELCOR_TIMESTAMPS_NONE) << c.name;
    EXPECT_EQ(r.segments, (std::vector<std::pair<int64_t, int64_t>>{{0, 1000}})) << c.name;
    EXPECT_GT(m.session().decode_us, 0) << c.name;
  }
}

TEST(GraniteSpeechRun, WordTagsBecomeWordTimes) {
  LoadedGranite m(make_granite_speech_fixture(scripted({"<|end_of_role|>", " hello", " [", "T", ":", "4", "5",
                                                        "]", "<|end_of_text|>"}))
                      .file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  zelcor_run_params p = default_params();
  p.timestamps = 3;
  const RunResult r = run_on(m, tone(16000), p);
  EXPECT_EQ(r.status, ZELCOR_OK);
  EXPECT_EQ(r.kind, ZELCOR_TIMESTAMPS_WORD);
  EXPECT_EQ(r.text, "hello");
  EXPECT_EQ(r.raw, " hello [T:45]");
  EXPECT_EQ(r.words, (std::vector<std::pair<int64_t, int64_t>>{{0, 450}}));
}

TEST(GraniteSpeechRun, ATranscriptPrefixLeadsTheRawTextAndItsSpacesLeaveTheText) {
  LoadedGranite m(make_granite_speech_fixture(scripted({"The", " cat", " sat", "<|end_of_text|>"})).file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  zelcor_run_params p = default_params();
  p.prefix = "The";
  const RunResult r = run_on(m, tone(16000), p);
  EXPECT_EQ(r.status, ZELCOR_OK);
  EXPECT_EQ(r.text, "cat sat");
  EXPECT_EQ(r.raw, "The cat sat");
}

// A chain through every ordinary piece, longer than the budget: the run stops at the budget with
// the truncation warning and keeps what it decoded.
TEST(GraniteSpeechRun, AnAnswerLongerThanTheBudgetIsTruncated) {
  const testkit::ByteBpeTokens tokens = testkit::byte_bpe_tokenizer(fixture::fixture_vocab());
  GraniteSpeechFixtureSpec spec;
  spec.script = {tokens.id("<|end_of_role|>")};
  for (int32_t id = 0; id < tokens.size(); ++id)
    if (tokens.block.token_type[static_cast<size_t>(id)] != 3) spec.script.push_back(id);
  ASSERT_GT(spec.script.size(), 257u);
  spec.hidden = 64;
  spec.heads = 8;
  spec.intermediate = 320;
  LoadedGranite m(make_granite_speech_fixture(spec).file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  LogCapture log;
  const RunResult r = run_on(m, tone(16000), default_params());
  EXPECT_EQ(r.status, ZELCOR_ERR_OUTPUT_TRUNCATED);
  EXPECT_TRUE(log.contains("granite run: output truncated at 256 tokens"))
      << testing::PrintToString(log.lines());
  EXPECT_EQ(r.raw, m.model().vocab.decode(spec.script.data() + 1, 256));
}

TEST(GraniteSpeechRun, TheContextMustLeaveRoomForTheOutput) {
  const GraniteSpeechFixture fx =
      make_granite_speech_fixture(scripted({"<|end_of_role|>", " hello", "<|end_of_text|>"}));
  LoadedGranite probe(fx.file);
  ASSERT_EQ(run_on(probe, tone(16000), default_params()).status, ZELCOR_OK);
  const int32_t n_audio = probe.session().n_audio;
  std::vector<int32_t> before, after;
  ASSERT_EQ(build_prompt(probe.model(), nullptr, 0, before, after), ZELCOR_OK);
  const int32_t t_prompt = static_cast<int32_t>(before.size() + after.size()) + n_audio;
  for (int32_t n_ctx : {t_prompt + 255, t_prompt + 256}) {
    LoadedGranite m(fx.file);
    m.session().n_ctx = n_ctx;
    LogCapture log;
    const RunResult r = run_on(m, tone(16000), default_params());
    if (n_ctx < t_prompt + 256) {
      EXPECT_EQ(r.status, ZELCOR_ERR_INPUT_TOO_LONG);
      EXPECT_TRUE(log.contains("granite run: input too long — " + std::to_string(n_audio) + " audio + " +
                               std::to_string(t_prompt - n_audio) +
                               " prompt tokens leave no room for output within the " + std::to_string(n_ctx) +
                               "-token context (need " + std::to_string(t_prompt + 256) + ")."))
          << testing::PrintToString(log.lines());
      EXPECT_TRUE(r.segments.empty());
    } else {
      EXPECT_EQ(r.status, ZELCOR_OK);
      EXPECT_EQ(r.text, " hello");
    }
  }
}

TEST(GraniteSpeechRun, TooLittleAudioIsRefusedWithTheFrontEndsStatus) {
  LoadedGranite m(make_granite_speech_fixture().file);
  LogCapture log;
  EXPECT_EQ(run_on(m, tone(200), default_params()).status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_TRUE(log.contains("granite run: mel/stack failed ("));
}

// The run's prompt, audio rows and greedy tokens against the reference decoder over the same rows.
TEST(GraniteSpeechRun, GreedyTokensMatchTheReferenceOnRandomWeights) {
  GraniteSpeechFixtureSpec spec;
  spec.seed = 5;
  const GraniteSpeechFixture fx = make_granite_speech_fixture(spec);
  LoadedGranite m(fx.file, 1);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  m.session().decoder_flash = false;
  const RunResult r = run_on(m, tone(8000), default_params());
  ASSERT_TRUE(r.status == ZELCOR_OK || r.status == ZELCOR_ERR_OUTPUT_TRUNCATED ||
              r.status == ZELCOR_ERR_REPETITION)
      << r.status;
  const GraniteSession& session = m.session();
  std::vector<int32_t> before, after;
  ASSERT_EQ(build_prompt(m.model(), nullptr, 0, before, after), ZELCOR_OK);
  std::vector<testkit::ref::Vec> rows = testkit::ref::embed_tokens(fx.lm, fx.dims, before);
  for (int32_t a = 0; a < session.n_audio; ++a)
    rows.emplace_back(session.audio_embeddings.begin() + a * 32,
                      session.audio_embeddings.begin() + (a + 1) * 32);
  for (const auto& row : testkit::ref::embed_tokens(fx.lm, fx.dims, after)) rows.push_back(row);
  const std::vector<int32_t> want =
      testkit::ref::greedy_decode(fx.lm, fx.dims, rows, m.model().hp.eos_id, 8, fx.variant);
  std::vector<int32_t> want_text(want.begin(), want.end());
  if (!want_text.empty() && want_text.back() == m.model().hp.eos_id) want_text.pop_back();
  ASSERT_FALSE(want_text.empty()) << "the seeded weights must make the reference emit text before its end";
  const std::string expected =
      m.model().vocab.decode(want_text.data(), static_cast<int64_t>(want_text.size()));
  EXPECT_EQ(r.raw.substr(0, expected.size()), expected);
}

}  // namespace
}  // namespace zelcor::granite::test
