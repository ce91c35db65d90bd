// Whole runs through the C interface: scripted answers (a transcript with its language, an empty
// answer, a repetition, the budget reached), a forced language, the context check, an abort and
// an unknown language, and greedy decoding against the reference on random weights.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "qwen3_asr_test_support.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_decoder.h"

namespace zelcor::qwen3_asr::test {
namespace {

using fixture::make_qwen3_asr_fixture;
using fixture::Qwen3AsrFixture;
using fixture::Qwen3AsrFixtureSpec;
using testkit::LogCapture;

struct RunResult {
  int status = -1;
  std::string text, raw, language;
  std::vector<std::pair<int64_t, int64_t>> segments;
};

RunResult run_on(LoadedQwen& m, const std::vector<float>& audio, const char* language = nullptr) {
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.language = language;
  RunResult r;
  r.status = zelcor_run(m.session_handle, audio.data(), static_cast<int>(audio.size()), &params);
  r.text = zelcor_full_text(m.session_handle);
  r.raw = zelcor_raw_text(m.session_handle);
  r.language = zelcor_detected_language(m.session_handle);
  for (int i = 0; i < zelcor_n_segments(m.session_handle); ++i) {
    zelcor_segment segment;
    zelcor_segment_init(&segment);
    EXPECT_EQ(zelcor_get_segment(m.session_handle, i, &segment), ZELCOR_OK);
    r.segments.emplace_back(segment.t0_ms, segment.t1_ms);
  }
  return r;
}

TEST(Qwen3AsrRun, ScriptedAnswersGiveTheirTextLanguageAndStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    int status;
    const char* text;
    const char* language;
  };
  const Case cases[] = {
      {"a transcript",
       {"\n", "language", " English", "<asr_text>", "Hello", " there", "<|im_end|>"},
       ZELCOR_OK,
       "Hello there",
       "en"},
      {"an unknown language",
       {"\n", "language", " French", ",", "<asr_text>", "Hello", "<|im_end|>"},
       ZELCOR_OK,
       "Hello",
       ""},
      {"no marker", {"\n", "Hello", " world", "<|im_end|>"}, ZELCOR_OK, "Hello world", ""},
      {"an answer that ends at once", {"\n", "<|im_end|>"}, ZELCOR_OK, "", ""},
      {"a repeating answer", {"\n", "<asr_text>", "Hello"}, ZELCOR_ERR_REPETITION, "Hello", ""},
  };
  const std::vector<float> audio = tone(16000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedQwen m(make_qwen3_asr_fixture(scripted(c.script)).file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    const RunResult r = run_on(m, audio);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.language, c.language);
    EXPECT_EQ(r.segments, (std::vector<std::pair<int64_t, int64_t>>{{0, 1000}}))
        << "one segment over the audio";
  }
}

TEST(Qwen3AsrRun, AForcedLanguageEndsThePromptAndIsNotDetected) {
  LoadedQwen m(make_qwen3_asr_fixture(scripted({"<asr_text>", "Hello", " there", "<|im_end|>"})).file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  const RunResult r = run_on(m, tone(8000), "en");
  EXPECT_EQ(r.status, ZELCOR_OK);
  EXPECT_EQ(r.text, "Hello there");
  EXPECT_EQ(r.language, "");
  EXPECT_EQ(r.segments, (std::vector<std::pair<int64_t, int64_t>>{{0, 500}}));

  LogCapture log;
  const RunResult unknown = run_on(m, tone(8000), "xx");
  EXPECT_EQ(unknown.status, ZELCOR_ERR_UNSUPPORTED_LANGUAGE);
  EXPECT_EQ(m.session().mel_us, 0) << "refused before the features";
  EXPECT_EQ(unknown.text, "");
  EXPECT_TRUE(unknown.segments.empty());
}

// A chain through every ordinary piece, longer than the budget: the run stops at the budget with
// the truncation warning and keeps what it decoded.
TEST(Qwen3AsrRun, AnAnswerLongerThanTheBudgetIsTruncated) {
  const testkit::ByteBpeTokens tokens = testkit::byte_bpe_tokenizer(fixture::fixture_vocab());
  Qwen3AsrFixtureSpec spec;
  spec.script = testkit::ordinary_piece_chain(tokens, tokens.id("\n"));
  ASSERT_GT(spec.script.size(), 257u);
  spec.hidden = 64;
  spec.intermediate = 320;
  LoadedQwen m(make_qwen3_asr_fixture(spec).file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  LogCapture log;
  const RunResult r = run_on(m, tone(16000));
  EXPECT_EQ(r.status, ZELCOR_ERR_OUTPUT_TRUNCATED);
  EXPECT_TRUE(log.contains("qwen3_asr run: output truncated at 256 tokens"))
      << testing::PrintToString(log.lines());
  EXPECT_EQ(r.raw, m.model().vocab.decode(spec.script.data() + 1, 256));
  EXPECT_EQ(r.segments.size(), 1u);
}

TEST(Qwen3AsrRun, TheContextMustLeaveRoomForTheOutput) {
  const Qwen3AsrFixture fx = make_qwen3_asr_fixture(scripted({"\n", "Hello", "<|im_end|>"}));
  // One second: 100 frames, 13 audio tokens, a prompt of 28 ids.
  struct Case {
    int32_t n_ctx;
    int status;
  };
  const Case cases[] = {
      {283, ZELCOR_ERR_INPUT_TOO_LONG}, {284, ZELCOR_OK}, {0, ZELCOR_OK}, {9999, ZELCOR_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n_ctx);
    LoadedQwen m(fx.file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    m.session().n_ctx = c.n_ctx;
    LogCapture log;
    const RunResult r = run_on(m, tone(16000));
    EXPECT_EQ(r.status, c.status);
    if (c.status == ZELCOR_ERR_INPUT_TOO_LONG) {
      EXPECT_TRUE(
          log.contains("qwen3_asr run: input too long — 13 audio + 15 prompt tokens leave no room for output "
                       "within the 283-token context (need 284)."))
          << testing::PrintToString(log.lines());
      EXPECT_TRUE(r.segments.empty());
    } else {
      EXPECT_EQ(r.text, "Hello");
      EXPECT_EQ(m.session().kv.n_ctx, 2048) << "the session's cache is large enough and reused";
    }
  }
}

TEST(Qwen3AsrRun, ThePerformanceSwitchLogsTheBreakdown) {
  LoadedQwen m(make_qwen3_asr_fixture(scripted({"\n", "Hello", "<|im_end|>"})).file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  for (bool on : {false, true}) {
    if (on) ::setenv("ZELCOR_PERF_DEBUG", "1", 1);
    LogCapture log;
    EXPECT_EQ(run_on(m, tone(4000)).status, ZELCOR_OK);
    ::unsetenv("ZELCOR_PERF_DEBUG");
    EXPECT_EQ(log.contains("qwen3_asr perf breakdown:\n  mel "), on);
    EXPECT_EQ(log.contains("prefill_compute "), on);
  }
}

TEST(Qwen3AsrRun, AnAbortedRunStopsBeforeItStarts) {
  LoadedQwen m(make_qwen3_asr_fixture(scripted({"\n", "<|im_end|>"})).file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  m.session().abort_callback = [](void*) { return 1; };
  const RunResult r = run_on(m, tone(4000));
  EXPECT_EQ(r.status, ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(m.session().aborted);
}

// The run's prompt, audio rows and greedy tokens against the reference decoder over the same
// rows: the encoder reference of the run's own features spliced into the prompt's embeddings. The
// run goes on past the reference's twelve tokens until its repetition guard or budget stops it.
TEST(Qwen3AsrRun, GreedyTokensMatchTheReferenceOnRandomWeights) {
  Qwen3AsrFixtureSpec spec;
  spec.seed = 28;  // weights whose answer repeats nothing in its first twelve tokens
  const Qwen3AsrFixture fx = make_qwen3_asr_fixture(spec);
  LoadedQwen m(fx.file, 1);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  m.session().decoder_flash = false;
  const RunResult r = run_on(m, tone(12000));
  ASSERT_TRUE(r.status == ZELCOR_OK || r.status == ZELCOR_ERR_OUTPUT_TRUNCATED ||
              r.status == ZELCOR_ERR_REPETITION)
      << r.status;

  const QwenAsrSession& session = m.session();
  const int32_t n_frames = static_cast<int32_t>(session.mel.size() / spec.mel_bins);
  int64_t n_audio = 0;
  const std::vector<double> audio =
      reference_encoder(fx.encoder, reference_dims(spec), session.mel, n_frames, &n_audio);
  std::vector<int32_t> prompt = {
      fx.tokens.id("<|im_start|>"), fx.tokens.id("system"), fx.tokens.id("\n"),
      fx.tokens.id("<|im_end|>"),   fx.tokens.id("\n"),     fx.tokens.id("<|im_start|>"),
      fx.tokens.id("user"),         fx.tokens.id("\n"),     fx.tokens.id("<|audio_start|>")};
  const size_t first_audio = prompt.size();
  prompt.insert(prompt.end(), static_cast<size_t>(n_audio), fx.tokens.id("<|audio_pad|>"));
  prompt.insert(prompt.end(), {fx.tokens.id("<|audio_end|>"), fx.tokens.id("<|im_end|>"), fx.tokens.id("\n"),
                               fx.tokens.id("<|im_start|>"), fx.tokens.id("assistant"), fx.tokens.id("\n")});
  std::vector<testkit::ref::Vec> rows = testkit::ref::embed_tokens(fx.lm, fx.dims, prompt);
  for (int64_t t = 0; t < n_audio; ++t)
    rows[first_audio + static_cast<size_t>(t)].assign(audio.begin() + t * spec.hidden,
                                                      audio.begin() + (t + 1) * spec.hidden);
  std::vector<int32_t> want =
      testkit::ref::greedy_decode(fx.lm, fx.dims, rows, fx.tokens.id("<|im_end|>"), 12);
  if (want.back() == fx.tokens.id("<|im_end|>")) want.pop_back();
  const std::string want_text = m.model().vocab.decode(want.data(), static_cast<int64_t>(want.size()));
  ASSERT_EQ(want.size(), 12u);
  EXPECT_EQ(r.raw.substr(0, want_text.size()), want_text);
}

// A prompt longer than the prefill chunk is prefilled in chunks, each over the cache rows before
// it, some cutting through the audio rows: the answer is the one-pass prefill's, with flash
// attention and without.
TEST(Qwen3AsrRun, AChunkedPrefillGivesTheOnePassAnswer) {
  Qwen3AsrFixtureSpec spec;
  spec.seed = 28;
  LoadedQwen m(make_qwen3_asr_fixture(spec).file, 1);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  for (bool flash : {false, true}) {
    SCOPED_TRACE(flash);
    m.session().decoder_flash = flash;
    const RunResult whole = run_on(m, tone(12000));
    ASSERT_FALSE(whole.raw.empty());
    for (const char* chunk : {"7", "13"}) {
      ::setenv("ZELCOR_PREFILL_CHUNK", chunk, 1);
      const RunResult chunked = run_on(m, tone(12000));
      ::unsetenv("ZELCOR_PREFILL_CHUNK");
      EXPECT_EQ(chunked.status, whole.status) << chunk;
      EXPECT_EQ(chunked.raw, whole.raw) << chunk;
    }
  }
}

}  // namespace
}  // namespace zelcor::qwen3_asr::test
