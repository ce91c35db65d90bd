// Single runs: scripted answers and their statuses, the budget's truncation, the context check, the
// abort, and the greedy tokens against the reference decoder fed every adaptor row.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/frontend/tests/frontend_reference.h"
#include "funasr_nano_test_support.h"
#include "models/funasr_nano/funasr_nano_prompt.h"
#include "reference_audio.h"
#include "testkit/loaded_model.h"
#include "testkit/reference_decoder.h"

namespace zelcor::funasr_nano::test {
namespace {

using fixture::FunAsrNanoFixture;
using fixture::FunAsrNanoFixtureSpec;
using fixture::make_funasr_nano_fixture;
using testkit::LogCapture;

struct RunResult {
  int status = -1;
  std::string text, raw;
  std::vector<std::pair<int64_t, int64_t>> segments;
};

RunResult run_on(LoadedNano& m, const std::vector<float>& audio, const zelcor_run_params* params = nullptr) {
  RunResult r;
  r.status = zelcor_run(m.session_handle, audio.data(), static_cast<int>(audio.size()), params);
  r.text = zelcor_full_text(m.session_handle);
  r.raw = zelcor_raw_text(m.session_handle);
  for (int i = 0; i < zelcor_n_segments(m.session_handle); ++i) {
    zelcor_segment segment;
    zelcor_segment_init(&segment);
    EXPECT_EQ(zelcor_get_segment(m.session_handle, i, &segment), ZELCOR_OK);
    r.segments.emplace_back(segment.t0_ms, segment.t1_ms);
  }
  return r;
}

TEST(FunAsrNanoRun, ScriptedAnswersGiveTheirTextAndStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> script;
    int status;
    const char* text;
  };
  const Case cases[] = {
      {"a transcript", {"Hello", " world", "<|im_end|>"}, ZELCOR_OK, "Hello world"},
      {"Chinese", {"你好", "<|im_end|>"}, ZELCOR_OK, "你好"},
      {"an answer that ends at once", {"<|im_end|>"}, ZELCOR_OK, ""},
      {"a repeating answer", {"Hello"}, ZELCOR_ERR_REPETITION, "Hello"},
  };
  const std::vector<float> audio = noise(16000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedNano m(make_funasr_nano_fixture(scripted(c.script)).file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    const RunResult r = run_on(m, audio);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.raw, c.text);
    EXPECT_EQ(r.segments, (std::vector<std::pair<int64_t, int64_t>>{{0, 1000}})) << "one segment over the audio";
  }
}

// A chain through every ordinary piece, longer than the budget: the run stops at the budget with the
// truncation warning and keeps what it decoded.
TEST(FunAsrNanoRun, AnAnswerLongerThanTheBudgetIsTruncated) {
  const testkit::ByteBpeTokens tokens = testkit::byte_bpe_tokenizer(fixture::fixture_vocab());
  FunAsrNanoFixtureSpec spec;
  spec.script = testkit::ordinary_piece_chain(tokens, tokens.id("\n"));
  ASSERT_GT(spec.script.size(), 257u);
  spec.hidden = 64;
  spec.adaptor_d_head = 16;
  spec.intermediate = 320;
  LoadedNano m(make_funasr_nano_fixture(spec).file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  LogCapture log;
  const RunResult r = run_on(m, noise(16000));
  EXPECT_EQ(r.status, ZELCOR_ERR_OUTPUT_TRUNCATED);
  EXPECT_TRUE(log.contains("funasr_nano run: output truncated at 256 tokens")) << testing::PrintToString(log.lines());
  EXPECT_EQ(r.raw, m.model().vocab.decode(spec.script.data() + 1, 256));
}

TEST(FunAsrNanoRun, TheContextMustLeaveRoomForTheOutput) {
  const FunAsrNanoFixture fx = make_funasr_nano_fixture(scripted({"Hello", "<|im_end|>"}));
  // 11 LFR frames give 11 audio embeddings; the prompt around them holds the rest.
  const std::vector<float> audio = noise(samples_for_frames(11));
  LoadedNano probe(fx.file);
  ASSERT_EQ(probe.session_status, ZELCOR_OK);
  std::vector<int32_t> prompt;
  int32_t prefix = 0;
  ASSERT_EQ(build_prompt_tokens(probe.model().vocab, probe.model().chat, "", nullptr, false, 11, prompt, prefix),
            ZELCOR_OK);
  const int32_t fits = static_cast<int32_t>(prompt.size()) + 256;
  struct Case {
    int32_t n_ctx;
    int status;
  };
  const Case cases[] = {{fits - 1, ZELCOR_ERR_INPUT_TOO_LONG}, {fits, ZELCOR_OK}, {0, ZELCOR_OK}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n_ctx);
    LoadedNano m(fx.file);
    ASSERT_EQ(m.session_status, ZELCOR_OK);
    m.session().n_ctx = c.n_ctx;
    LogCapture log;
    const RunResult r = run_on(m, audio);
    EXPECT_EQ(r.status, c.status);
    if (c.status == ZELCOR_ERR_INPUT_TOO_LONG) {
      const std::string want = "funasr_nano run: input too long — 11 audio + " +
                               std::to_string(prompt.size() - 11) + " prompt tokens leave no room for output within the " +
                               std::to_string(fits - 1) + "-token context (need " + std::to_string(fits) + ").";
      EXPECT_TRUE(log.contains(want)) << testing::PrintToString(log.lines());
      EXPECT_TRUE(r.segments.empty());
    } else {
      EXPECT_EQ(r.text, "Hello");
      EXPECT_EQ(m.session().kv.n_ctx, 2048) << "the session's cache is large enough and reused";
    }
  }
}

TEST(FunAsrNanoRun, AnAbortedRunStopsBeforeItStarts) {
  LoadedNano m(make_funasr_nano_fixture(scripted({"<|im_end|>"})).file);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  m.session().abort_callback = [](void*) { return 1; };
  const RunResult r = run_on(m, noise(4000));
  EXPECT_EQ(r.status, ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(m.session().aborted);
  EXPECT_TRUE(m.session().features.empty()) << "aborted before the features";
}

// The run's greedy tokens against the reference decoder over the prompt with every adaptor row of
// the reference audio stage in place of its placeholders: with the low-frame-rate key at its default
// the decoder still hears the whole utterance, not its first eighth.
TEST(FunAsrNanoRun, GreedyTokensMatchTheReferenceFedEveryAdaptorRow) {
  FunAsrNanoFixtureSpec spec;
  spec.seed = 3;
  spec.use_low_frame_rate = true;
  const FunAsrNanoFixture fx = make_funasr_nano_fixture(spec);
  LoadedNano m(fx.file, 1);
  ASSERT_EQ(m.session_status, ZELCOR_OK);
  m.session().decoder_flash = false;
  const std::vector<float> audio = noise(samples_for_frames(17));
  const RunResult r = run_on(m, audio);
  ASSERT_TRUE(r.status == ZELCOR_OK || r.status == ZELCOR_ERR_OUTPUT_TRUNCATED || r.status == ZELCOR_ERR_REPETITION)
      << r.status;

  const zelcor::test::ReferenceMatrix features = zelcor::test::reference_kaldi(m.model().frontend->config(), audio);
  ASSERT_EQ(features.rows, 17u);
  const ReferenceAudio ref_audio = reference_audio(spec, fx, features.values);
  std::vector<int32_t> prompt;
  int32_t prefix = 0;
  ASSERT_EQ(build_prompt_tokens(m.model().vocab, m.model().chat, "", nullptr, false, 17, prompt, prefix), ZELCOR_OK);
  std::vector<testkit::ref::Vec> rows = testkit::ref::embed_tokens(fx.lm, fx.dims, prompt);
  for (int64_t t = 0; t < 17; ++t)
    rows[static_cast<size_t>(prefix + t)].assign(ref_audio.adaptor.begin() + t * spec.hidden,
                                                 ref_audio.adaptor.begin() + (t + 1) * spec.hidden);
  const int32_t eos = fx.tokens.id("<|im_end|>");
  std::vector<int32_t> want = testkit::ref::greedy_decode(fx.lm, fx.dims, rows, eos, 6);
  if (want.back() == eos) want.pop_back();
  ASSERT_FALSE(want.empty());
  const std::string want_text = m.model().vocab.decode(want.data(), static_cast<int64_t>(want.size()));
  EXPECT_EQ(r.raw.substr(0, want_text.size()), want_text);
  EXPECT_EQ(m.session().adaptor_out.size(), 17u * spec.hidden) << "one adaptor row per LFR frame";
}

}  // namespace
}  // namespace zelcor::funasr_nano::test
