// The batched run: its items against the same utterances run one by one (random weights, a
// transcript prefix, word tags, a repetition), the problems of one utterance, the serial
// fallbacks, the kept batched cache and an abort.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/model/session_results.h"
#include "granite_speech_test_support.h"
#include "models/granite_speech/granite_speech_batch.h"
#include "models/granite_speech/granite_speech_prompt.h"
#include "testkit/loaded_model.h"

namespace zelcor::granite::test {
namespace {

using fixture::GraniteSpeechFixture;
using fixture::GraniteSpeechFixtureSpec;
using fixture::make_granite_speech_fixture;
using fixture::script_ids;
using testkit::LogCapture;

std::vector<float> batch_tone(int n, double hz = 440.0) {
  std::vector<float> s(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i)
    s[static_cast<size_t>(i)] = static_cast<float>(0.3 * std::sin(2.0 * std::numbers::pi * hz * i / 16000));
  return s;
}

// What a caller reads of one utterance's result.
struct Outcome {
  int status = -1;
  std::string text, raw;
  int kind = -1;
  std::vector<std::pair<int64_t, int64_t>> words;
  bool operator==(const Outcome&) const = default;
};

void PrintTo(const Outcome& o, std::ostream* os) {
  *os << "{status " << o.status << ", text \"" << o.text << "\", raw \"" << o.raw << "\", kind " << o.kind
      << ", " << o.words.size() << " words}";
}

Outcome outcome_of(int status, const std::string& text, const std::string& raw, int kind,
                   const std::vector<WordResult>& words) {
  Outcome o{status, text, raw, kind, {}};
  for (const WordResult& w : words) o.words.emplace_back(w.t0_ms, w.t1_ms);
  return o;
}

// Each utterance run alone on the session.
std::vector<Outcome> single_outcomes(LoadedGranite& m, const std::vector<std::vector<float>>& audio,
                                     const zelcor_run_params& params) {
  std::vector<Outcome> out;
  for (const std::vector<float>& a : audio) {
    const int status =
        zelcor_run(m.session_handle, a.empty() ? nullptr : a.data(), static_cast<int>(a.size()), &params);
    const GraniteSession& s = m.session();
    out.push_back(outcome_of(status, s.full_text, s.raw_text, s.timestamp_kind, s.words));
  }
  return out;
}

// The utterances as one batch through run_batch: the call's status; `items` gets the results.
int run_granite_batch(LoadedGranite& m, const std::vector<std::vector<float>>& audio,
                      const zelcor_run_params& params, std::vector<Outcome>& items) {
  std::vector<const float*> samples;
  std::vector<int> counts;
  for (const std::vector<float>& a : audio) {
    samples.push_back(a.empty() ? nullptr : a.data());
    counts.push_back(static_cast<int>(a.size()));
  }
  m.session().batch_results.clear();
  m.session().capped = false;
  const int status =
      run_batch(m.session_handle, samples.data(), counts.data(), static_cast<int>(samples.size()), &params);
  items.clear();
  for (const BatchItemResult& r : m.session().batch_results)
    items.push_back(outcome_of(r.status, r.full_text, r.raw_text, r.timestamp_kind, r.words));
  return status;
}

GraniteSpeechFixtureSpec batch_script(const std::vector<std::string>& pieces) {
  GraniteSpeechFixtureSpec spec;
  spec.capabilities = {{"word_timestamps", true}, {"transcript_prefix", true}, {"vocabulary", true}};
  spec.script = script_ids(pieces);
  return spec;
}

// The audio tokens of an utterance of n samples and the prompt ids around them.
std::pair<int32_t, int32_t> audio_and_prompt(const GraniteSpeechFixture& fx, int n) {
  LoadedGranite probe(fx.file);
  const std::vector<float> a = batch_tone(n);
  EXPECT_EQ(zelcor_run(probe.session_handle, a.data(), n, nullptr), ZELCOR_OK);
  std::vector<int32_t> before, after;
  EXPECT_EQ(build_prompt(probe.model(), nullptr, 0, before, after), ZELCOR_OK);
  return {probe.session().n_audio, static_cast<int32_t>(before.size() + after.size())};
}

TEST(GraniteSpeechBatch, ItemsEqualTheUtterancesRunOneByOne) {
  GraniteSpeechFixtureSpec random;
  random.seed = 5;
  struct Case {
    const char* name;
    GraniteSpeechFixtureSpec spec;
    const char* prefix;
    int32_t timestamps;
    // Of every item; a null text stands for whatever non-empty text the single runs give.
    int status;
    const char* text;
    const char* raw;
  };
  const Case cases[] = {
      {"random weights", random, nullptr, 0, -1, nullptr, nullptr},
      {"a transcript prefix", batch_script({"The", " cat", " sat", "<|end_of_text|>"}), "The", 0, ZELCOR_OK,
       "cat sat", "The cat sat"},
      {"word tags",
       batch_script({"<|end_of_role|>", " hello", " [", "T", ":", "4", "5", "]", "<|end_of_text|>"}), nullptr,
       3, ZELCOR_OK, "hello", " hello [T:45]"},
      {"an answer that ends at once", batch_script({"<|end_of_role|>", "<|end_of_text|>"}), nullptr, 0,
       ZELCOR_OK, "", ""},
      {"a repetition", batch_script({"<|end_of_role|>", " hello"}), nullptr, 0, ZELCOR_ERR_REPETITION,
       " hello", " hello"},
  };
  // Different lengths: different prompts, right-padded to the longest.
  const std::vector<std::vector<float>> audio = {batch_tone(8000), batch_tone(16000, 300),
                                                 batch_tone(12000, 700)};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const GraniteSpeechFixture fx = make_granite_speech_fixture(c.spec);
    zelcor_run_params params = default_params();
    params.prefix = c.prefix;
    params.timestamps = c.timestamps;
    LoadedGranite single(fx.file);
    ASSERT_EQ(single.session_status, ZELCOR_OK);
    const std::vector<Outcome> want = single_outcomes(single, audio, params);
    LoadedGranite m(fx.file);
    std::vector<Outcome> got;
    ASSERT_EQ(run_granite_batch(m, audio, params, got), ZELCOR_OK);
    ASSERT_NE(m.session().kv_batched.k, nullptr) << "the batched path ran";
    EXPECT_EQ(got, want);
    bool capped = false;
    for (const Outcome& o : want) {
      capped = capped || o.status == ZELCOR_ERR_REPETITION || o.status == ZELCOR_ERR_OUTPUT_TRUNCATED;
      if (c.text == nullptr) {
        EXPECT_FALSE(o.raw.empty());
        continue;
      }
      EXPECT_EQ(o.status, c.status);
      EXPECT_EQ(o.text, c.text);
      EXPECT_EQ(o.raw, c.raw);
    }
    EXPECT_EQ(m.session().capped, capped);
    EXPECT_TRUE(m.session().raw_text.empty()) << "the session's own result stays empty";
    for (const BatchItemResult& r : m.session().batch_results) EXPECT_GT(r.decode_us, 0);
  }
}

TEST(GraniteSpeechBatch, ProblemsOfOneUtteranceStayItsOwn) {
  const GraniteSpeechFixture fx =
      make_granite_speech_fixture(batch_script({"<|end_of_role|>", " hello", "<|end_of_text|>"}));
  const auto [long_audio, prompt] = audio_and_prompt(fx, 16000);
  const int32_t short_audio = audio_and_prompt(fx, 8000).first;
  ASSERT_LT(short_audio, long_audio);
  // Room for the short utterance's prompt and output, not for the long one's.
  const int32_t n_ctx = prompt + long_audio + 255;
  const Outcome ok{ZELCOR_OK, " hello", " hello", ZELCOR_TIMESTAMPS_NONE, {}};
  const Outcome refused{ZELCOR_ERR_INVALID_ARGUMENT, "", "", 0, {}};
  const Outcome too_long{ZELCOR_ERR_INPUT_TOO_LONG, "", "", 0, {}};
  struct Case {
    const char* name;
    std::vector<std::vector<float>> audio;
    std::vector<Outcome> want;
    bool cache;
  };
  const Case cases[] = {
      {"no samples", {batch_tone(8000), {}, batch_tone(8000)}, {ok, refused, ok}, true},
      {"too little audio for features", {batch_tone(200), batch_tone(8000)}, {refused, ok}, true},
      {"too long", {batch_tone(8000), batch_tone(16000)}, {ok, too_long}, true},
      {"all too long", {batch_tone(16000), batch_tone(16000)}, {too_long, too_long}, false},
      {"no samples at all", {{}, {}}, {refused, refused}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoadedGranite m(fx.file);
    m.session().n_ctx = n_ctx;
    LogCapture log;
    std::vector<Outcome> got;
    EXPECT_EQ(run_granite_batch(m, c.audio, default_params(), got), ZELCOR_OK);
    EXPECT_EQ(got, c.want);
    EXPECT_EQ(m.session().kv_batched.k != nullptr, c.cache);
    for (size_t k = 0; k < c.want.size(); ++k) {
      if (c.want[k].status != ZELCOR_ERR_INPUT_TOO_LONG) continue;
      EXPECT_TRUE(log.contains("granite run_batch: utterance " + std::to_string(k) + " input too long — " +
                               std::to_string(long_audio) + " audio + " + std::to_string(prompt) +
                               " prompt tokens leave no room for output within the " + std::to_string(n_ctx) +
                               "-token context (need " + std::to_string(prompt + long_audio + 256) +
                               "). Shorten the audio (see zelcor_capabilities.max_audio_ms) or split it."))
          << testing::PrintToString(log.lines());
    }
  }
}

// Every fallback gives the single runs' items; only the batched path makes the batched cache.
TEST(GraniteSpeechBatch, TheSerialFallbacks) {
  const GraniteSpeechFixture fx =
      make_granite_speech_fixture(batch_script({"<|end_of_role|>", " hello", "<|end_of_text|>"}));
  const auto [long_audio, prompt] = audio_and_prompt(fx, 16000);
  // A short term and one of a hundred ids: a budget one id short of both keeps the short one.
  const std::string long_term(100, 'x');
  const char* const terms[] = {"foo", long_term.c_str()};
  zelcor_run_params keywords = default_params();
  keywords.vocabulary = terms;
  keywords.n_vocabulary = 2;
  int32_t all_ids = 0, short_ids = 0;
  {
    LoadedGranite probe(fx.file);
    std::vector<int32_t> before, after;
    ASSERT_EQ(build_prompt(probe.model(), &keywords, 4096, before, after, &all_ids), ZELCOR_OK);
    before.clear();
    after.clear();
    ASSERT_EQ(build_prompt(probe.model(), &keywords, all_ids - 1, before, after, &short_ids), ZELCOR_OK);
    ASSERT_GT(short_ids, 0);
  }
  // One position short of the longer utterance's keyword budget for every id. Run alone it keeps
  // the short term and fits; with the batch's shared prompt (every id) it would not.
  const int32_t beyond = kContextReserve + long_audio + all_ids - 1;
  ASSERT_LE(prompt + short_ids + long_audio + 256, beyond);
  ASSERT_GT(prompt + all_ids + long_audio + 256, beyond);
  const zelcor_run_params plain = default_params();
  struct Case {
    const char* name;
    int utterances;
    bool decoder_flash;
    int32_t n_ctx;
    const zelcor_run_params* params;
    bool batched;
  };
  const Case cases[] = {
      {"two utterances", 2, true, 0, &plain, true},
      {"one utterance", 1, true, 0, &plain, false},
      {"no decoder flash", 2, false, 0, &plain, false},
      {"keywords within every utterance's budget", 2, true, 0, &keywords, true},
      {"keywords beyond the second utterance's budget", 2, true, beyond, &keywords, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<float>> audio = {batch_tone(8000), batch_tone(16000)};
    audio.resize(static_cast<size_t>(c.utterances));
    LoadedGranite single(fx.file);
    single.session().n_ctx = c.n_ctx;
    const std::vector<Outcome> want = single_outcomes(single, audio, *c.params);
    LoadedGranite m(fx.file);
    m.session().decoder_flash = c.decoder_flash;
    m.session().n_ctx = c.n_ctx;
    std::vector<Outcome> got;
    EXPECT_EQ(run_granite_batch(m, audio, *c.params, got), ZELCOR_OK);
    EXPECT_EQ(m.session().kv_batched.k != nullptr, c.batched);
    EXPECT_EQ(got, want);
    EXPECT_EQ(want.back().status, ZELCOR_OK);
  }
}

TEST(GraniteSpeechBatch, TheBatchedCacheIsKeptForABatchOfItsShape) {
  LoadedGranite m(
      make_granite_speech_fixture(batch_script({"<|end_of_role|>", " hello", "<|end_of_text|>"})).file);
  const std::vector<std::vector<float>> two = {batch_tone(8000), batch_tone(4000)};
  std::vector<Outcome> got;
  ASSERT_EQ(run_granite_batch(m, two, default_params(), got), ZELCOR_OK);
  const ggml_tensor* kept = m.session().kv_batched.k;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(m.session().kv_batched.n_seq, 2);
  EXPECT_EQ(m.session().kv_batched.n_ctx, 1024);
  ASSERT_EQ(run_granite_batch(m, two, default_params(), got), ZELCOR_OK);
  EXPECT_EQ(m.session().kv_batched.k, kept);
  ASSERT_EQ(
      run_granite_batch(m, {batch_tone(8000), batch_tone(4000), batch_tone(2000)}, default_params(), got),
      ZELCOR_OK);
  EXPECT_EQ(m.session().kv_batched.n_seq, 3);
  EXPECT_EQ(got, std::vector<Outcome>(3, Outcome{ZELCOR_OK, " hello", " hello", ZELCOR_TIMESTAMPS_NONE, {}}));
  EXPECT_EQ(m.session().kv.k, nullptr) << "the single cache is untouched";
}

TEST(GraniteSpeechBatch, AnAbortStopsTheBatchWithoutResults) {
  LoadedGranite m(make_granite_speech_fixture(batch_script({"<|end_of_role|>", "<|end_of_text|>"})).file);
  m.session().abort_callback = [](void*) { return 1; };
  std::vector<Outcome> got;
  EXPECT_EQ(run_granite_batch(m, {batch_tone(8000), batch_tone(4000)}, default_params(), got),
            ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(got.empty());
  EXPECT_TRUE(m.session().aborted);
}

}  // namespace
}  // namespace zelcor::granite::test
