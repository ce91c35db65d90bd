// The prompt: the audio span with its spelled-out seconds, the vocabulary suffix and its label, and
// the context, budget and window rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/moss/moss_budget.h"
#include "models/moss/moss_prompt.h"
#include "moss_fixture.h"
#include "moss_run_support.h"
#include "testkit/loaded_model.h"

namespace zelcor::moss::test {
namespace {

constexpr int32_t kP = 7;  // the placeholder id of the span tables

MossHparams span_hparams(float tokens_per_second, int32_t every, bool markers = true) {
  MossHparams hp;
  hp.audio_token_id = kP;
  hp.audio_tokens_per_second = tokens_per_second;
  hp.time_marker_every_seconds = every;
  hp.enable_time_marker = markers;
  for (int32_t d = 0; d < 10; ++d) hp.digit_tokens.push_back(100 + d);
  return hp;
}

// `count` placeholders appended to `ids`.
void placeholders(std::vector<int32_t>& ids, int count) { ids.insert(ids.end(), static_cast<size_t>(count), kP); }

struct SpanCase {
  const char* name;
  MossHparams hp;
  int32_t t_enc;
  std::vector<int32_t> ids;
};

std::vector<SpanCase> span_cases() {
  std::vector<SpanCase> cases;
  {  // 12.5 tokens a second: 12 per marker, two whole seconds
    SpanCase c{"a marker each second", span_hparams(12.5f, 1), 30, {}};
    placeholders(c.ids, 12);
    c.ids.push_back(101);
    placeholders(c.ids, 12);
    c.ids.push_back(102);
    placeholders(c.ids, 6);
    cases.push_back(c);
  }
  {  // ten seconds of 12.5 tokens spelled "10" after 125 placeholders
    SpanCase c{"two digits", span_hparams(12.5f, 10), 130, {}};
    placeholders(c.ids, 125);
    c.ids.insert(c.ids.end(), {101, 100});
    placeholders(c.ids, 5);
    cases.push_back(c);
  }
  {
    SpanCase c{"every two seconds", span_hparams(25.0f, 2), 110, {}};
    placeholders(c.ids, 50);
    c.ids.push_back(102);
    placeholders(c.ids, 50);
    c.ids.push_back(104);
    placeholders(c.ids, 10);
    cases.push_back(c);
  }
  {  // exactly one second ends on its marker
    SpanCase c{"a marker at the end", span_hparams(25.0f, 1), 25, {}};
    placeholders(c.ids, 25);
    c.ids.push_back(101);
    cases.push_back(c);
  }
  {
    SpanCase c{"under a second", span_hparams(25.0f, 1), 24, {}};
    placeholders(c.ids, 24);
    cases.push_back(c);
  }
  {
    SpanCase c{"markers off", span_hparams(12.5f, 1, false), 30, {}};
    placeholders(c.ids, 30);
    cases.push_back(c);
  }
  {
    SpanCase c{"no spacing", span_hparams(12.5f, 0), 30, {}};
    placeholders(c.ids, 30);
    cases.push_back(c);
  }
  {  // 0.5 tokens per marker truncate to none
    SpanCase c{"fewer than one token per marker", span_hparams(0.5f, 1), 30, {}};
    placeholders(c.ids, 30);
    cases.push_back(c);
  }
  cases.push_back({"no audio", span_hparams(12.5f, 1), 0, {}});
  return cases;
}

TEST(MossAudioSpan, SpellsTheSecondsBetweenThePlaceholders) {
  for (const SpanCase& c : span_cases()) {
    SCOPED_TRACE(c.name);
    std::vector<int32_t> ids = {1, 2}, positions;
    append_audio_span(c.hp, c.t_enc, ids, positions);
    std::vector<int32_t> want = {1, 2};
    want.insert(want.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(ids, want);
    ASSERT_EQ(positions.size(), static_cast<size_t>(c.t_enc));
    for (size_t i = 0; i < positions.size(); ++i) {
      EXPECT_EQ(ids[static_cast<size_t>(positions[i])], kP) << i;
      if (i > 0) {
        EXPECT_LT(positions[i - 1], positions[i]);
      }
    }
  }
}

TEST(MossPrompt, PrefixSpanAndSuffixWithTheAudioPositions) {
  MossHparams hp = span_hparams(12.5f, 1);
  hp.prompt_prefix = {1, 2, 3};
  hp.prompt_suffix = {8, 9};
  std::vector<int32_t> ids = {55}, positions = {66};
  build_prompt(hp, 13, nullptr, ids, positions);
  std::vector<int32_t> want = {1, 2, 3};
  placeholders(want, 12);
  want.push_back(101);
  placeholders(want, 1);
  want.insert(want.end(), {8, 9});
  EXPECT_EQ(ids, want);
  std::vector<int32_t> audio;
  for (int32_t p = 3; p < 15; ++p) audio.push_back(p);
  audio.push_back(16);  // after the digit
  EXPECT_EQ(positions, audio);

  const std::vector<int32_t> replacement = {40, 41, 42};
  build_prompt(hp, 2, &replacement, ids, positions);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 3, kP, kP, 40, 41, 42}));
  EXPECT_EQ(positions, (std::vector<int32_t>{3, 4}));
}

TEST(MossVocabularyLabel, ChineseOnlyForAWholeIdeographLeadByte) {
  struct Case {
    const char* instruction;
    const char* label;
  };
  for (const Case& c : {Case{"Transcribe the audio.", " Hotwords: "},
                        Case{"\xE8\xBD\xAC\xE5\x86\x99", "热词提示："},           // two ideographs
                        Case{"Please \xE4\xB8\x80.", "热词提示："},               // U+4E00 inside
                        Case{"\xE4\xB8", " Hotwords: "},                          // two bytes
                        Case{"ab\xE4\xB8", " Hotwords: "},                        // past length - 3
                        Case{"\xEA\xB0\x80", " Hotwords: "},                      // a Hangul syllable
                        Case{"", " Hotwords: "}}) {
    SCOPED_TRACE(c.instruction);
    EXPECT_STREQ(vocabulary_label(c.instruction), c.label);
  }
}

class MossVocabularySuffix : public testing::Test {
 protected:
  MossVocabularySuffix() : fx_(fixture::make_moss_fixture({})), m_(fx_.file) {}
  const MossModel& model() { return moss_model(m_); }

  fixture::MossFixture fx_;
  testkit::LoadedModel m_;
};

TEST_F(MossVocabularySuffix, RebuildsTheInstructionWithTheKeptTerms) {
  ASSERT_EQ(m_.load_status, ZELCOR_OK);
  const char* terms[] = {"Hello", "there"};
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.vocabulary = terms;
  params.n_vocabulary = 2;
  std::vector<int32_t> suffix;
  int32_t count = -1;
  ASSERT_EQ(vocabulary_suffix(model(), &params, 1000, suffix, count), ZELCOR_OK);
  std::vector<int32_t> text;
  ASSERT_EQ(model().vocab.encode("Transcribe the audio. Hotwords: Hello, there", text), ZELCOR_OK);
  std::vector<int32_t> want = fx_.head;
  want.insert(want.end(), text.begin(), text.end());
  want.insert(want.end(), fx_.tail.begin(), fx_.tail.end());
  EXPECT_EQ(suffix, want);
  std::vector<int32_t> term_ids;
  ASSERT_EQ(model().vocab.encode(" Hotwords: Hello, there", term_ids), ZELCOR_OK);
  EXPECT_EQ(count, static_cast<int32_t>(term_ids.size()));
}

TEST_F(MossVocabularySuffix, KeepsTheModelSuffixWithoutTermsOrRoom) {
  ASSERT_EQ(m_.load_status, ZELCOR_OK);
  const char* terms[] = {"Hello"};
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  std::vector<int32_t> suffix;
  int32_t count = -1;
  ASSERT_EQ(vocabulary_suffix(model(), &params, 1000, suffix, count), ZELCOR_OK);
  EXPECT_EQ(suffix, fx_.suffix) << "no terms";
  EXPECT_EQ(count, 0);
  ASSERT_EQ(vocabulary_suffix(model(), nullptr, 1000, suffix, count), ZELCOR_OK);
  EXPECT_EQ(suffix, fx_.suffix) << "no parameters";
  params.vocabulary = terms;
  params.n_vocabulary = 1;
  testkit::LogCapture log;
  ASSERT_EQ(vocabulary_suffix(model(), &params, 0, suffix, count), ZELCOR_OK);
  EXPECT_EQ(suffix, fx_.suffix) << "no room for a term";
  EXPECT_EQ(count, 0);
}

TEST(MossBudget, ContextBudgetAndWindowTables) {
  MossHparams hp;
  hp.max_position_embeddings = 4096;
  struct Context {
    int32_t n_ctx, want;
  };
  for (const Context& c : {Context{0, 4096}, Context{-5, 4096}, Context{300, 300}, Context{99999, 4096}})
    EXPECT_EQ(context_limit(c.n_ctx, hp), c.want) << c.n_ctx;

  struct Budget {
    int32_t t_enc, context, t_prompt, want;
  };
  for (const Budget& b : {Budget{30, 4096, 45, 256}, Budget{64, 4096, 45, 256}, Budget{65, 4096, 45, 258},
                          Budget{200, 4096, 100, 528}, Budget{200, 500, 100, 400}, Budget{30, 301, 45, 256},
                          Budget{30, 40, 45, 0}}) {
    SCOPED_TRACE(testing::Message() << b.t_enc << " " << b.context << " " << b.t_prompt);
    EXPECT_EQ(generation_budget(b.t_enc, b.context, b.t_prompt), b.want);
  }
  struct Fit {
    int32_t t_prompt, context;
    bool fits;
  };
  for (const Fit& f : {Fit{45, 301, true}, Fit{46, 301, false}, Fit{0, 256, true}, Fit{0, 255, false}})
    EXPECT_EQ(prompt_fits(f.t_prompt, f.context), f.fits) << f.t_prompt << " in " << f.context;

  struct Window {
    int32_t needed, context, want;
  };
  for (const Window& w : {Window{301, 4096, 1024}, Window{1024, 4096, 1024}, Window{1025, 4096, 2048},
                          Window{5000, 65536, 8192}, Window{3000, 3000, 3000}, Window{301, 600, 600}}) {
    SCOPED_TRACE(testing::Message() << w.needed << " " << w.context);
    EXPECT_EQ(batch_window(w.needed, w.context), w.want);
  }
}

}  // namespace
}  // namespace zelcor::moss::test
