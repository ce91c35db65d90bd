// Recognition of seeded files through the run and batch slots, and the result filled from
// injected tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/arch_ops.h"
#include "models/parakeet/parakeet_model.h"
#include "models/parakeet/parakeet_result.h"
#include "parakeet_fixture.h"
#include "testkit/gguf_fixture.h"
#include "testkit/loaded_model.h"
#include "zelcor.h"

namespace zelcor::parakeet {
namespace {

using fixture::ParakeetFixtureSpec;
using testkit::LogCapture;

const std::string kWord = "\xE2\x96\x81";

// The tokenizer of the result tests: a control piece, word starts, a continuation and a locale tag.
Tokenizer result_vocab() {
  Tokenizer t;
  t.pieces = {"<unk>", kWord + "the", kWord + "a", "s", "<en-US>", kWord + "hi", "<ctl>"};
  t.types = {2, 1, 1, 1, 1, 1, 3};
  t.unk_id = 0;
  return t;
}

TEST(ParakeetResult, TagTokens) {
  Tokenizer t;
  t.pieces = {"<en-US>", "<eng-GB>", "<sr-Latn>", "<EN-US>", "<e-US>", "<en-USAAA>", "<en_US>", "en-US", "<en-U>",
              kWord + "a"};
  const bool tags[] = {true, true, true, false, false, false, false, false, false, false};
  for (int32_t id = 0; id < static_cast<int32_t>(t.pieces.size()); ++id)
    EXPECT_EQ(is_tag_token(t, id), tags[id]) << t.pieces[static_cast<size_t>(id)];
  const Tokenizer v = result_vocab();
  EXPECT_TRUE(is_tag_token(v, 6));  // a control piece
  EXPECT_TRUE(is_tag_token(v, 0));  // the unknown piece
}

struct Filled {
  Filled(const std::vector<EmittedToken>& tokens, int32_t kind, bool keep_special = false, double ms = 80.0) {
    zelcor_run_params_init(&params);
    params.timestamps = kind;
    params.keep_special_tags = keep_special;
    fill_result(session, result_vocab(), tokens, ms, &params);
  }
  zelcor_run_params params{};
  zelcor_session session;
};

// <en-US> at frame 0, "▁the" "s" at 1 and 2, "▁a" at 3, "▁hi" at 5 for 2 frames.
const std::vector<EmittedToken> kSentence = {{4, 0.9f, 0, 1}, {1, 0.8f, 1, 1}, {3, 0.7f, 2, 1}, {2, 0.6f, 3, 1}, {5, 0.5f, 5, 2}};

TEST(ParakeetResult, TokensWordsAndSegmentOfTokenTimestamps) {
  const Filled f(kSentence, ZELCOR_TIMESTAMPS_AUTO);
  const zelcor_session& s = f.session;
  EXPECT_TRUE(s.has_result);
  EXPECT_EQ(s.timestamp_kind, ZELCOR_TIMESTAMPS_TOKEN);
  EXPECT_EQ(s.full_text, "thes a hi");
  EXPECT_EQ(s.raw_text, "<en-US> thes a hi");
  ASSERT_EQ(s.tokens.size(), 4u);
  EXPECT_EQ(s.tokens[0].text, " the");
  EXPECT_EQ(s.tokens[2].id, 2);
  EXPECT_FLOAT_EQ(s.tokens[2].p, 0.6f);
  EXPECT_EQ(s.tokens[2].t0_ms, 240);  // frame 3, duration 1
  EXPECT_EQ(s.tokens[2].t1_ms, 320);
  EXPECT_EQ(s.tokens[3].t1_ms, 560);
  const int32_t word_of[] = {0, 0, 1, 2};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(s.tokens[i].word_index, word_of[i]) << i;
  ASSERT_EQ(s.words.size(), 3u);
  const struct {
    const char* text;
    int64_t t0, t1;
    int32_t first, count;
  } words[] = {{"thes", 80, 240, 0, 2}, {"a", 240, 320, 2, 1}, {"hi", 400, 560, 3, 1}};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(s.words[i].text, words[i].text);
    EXPECT_EQ(s.words[i].t0_ms, words[i].t0);
    EXPECT_EQ(s.words[i].t1_ms, words[i].t1);
    EXPECT_EQ(s.words[i].first_token, words[i].first);
    EXPECT_EQ(s.words[i].n_tokens, words[i].count);
  }
  ASSERT_EQ(s.segments.size(), 1u);
  const SegmentResult& seg = s.segments[0];
  EXPECT_EQ(seg.text, "thes a hi");
  EXPECT_EQ(seg.t0_ms, 80);
  EXPECT_EQ(seg.t1_ms, 560);
  EXPECT_EQ(seg.n_words, 3);
  EXPECT_EQ(seg.n_tokens, 4);
  EXPECT_EQ(seg.speaker_id, 0);
}

TEST(ParakeetResult, TimestampKinds) {
  struct Case {
    int32_t kind;
    size_t tokens, words;
    int32_t seg_words, seg_tokens, word_first_count;  // word 1's first token + count
    int64_t seg_t1;
  } const cases[] = {
      {ZELCOR_TIMESTAMPS_NONE, 0, 0, 0, 0, -1, 0},
      {ZELCOR_TIMESTAMPS_SEGMENT, 0, 0, 0, 0, -1, 560},
      {ZELCOR_TIMESTAMPS_WORD, 0, 3, 3, 0, 0, 560},
      {ZELCOR_TIMESTAMPS_TOKEN, 4, 3, 3, 4, 3, 560},
  };
  for (const Case& c : cases) {
    const Filled f(kSentence, c.kind);
    const zelcor_session& s = f.session;
    EXPECT_EQ(s.timestamp_kind, c.kind);
    EXPECT_EQ(s.full_text, "thes a hi") << c.kind;
    EXPECT_EQ(s.tokens.size(), c.tokens) << c.kind;
    ASSERT_EQ(s.words.size(), c.words) << c.kind;
    if (c.word_first_count >= 0) {
      EXPECT_EQ(s.words[1].first_token + s.words[1].n_tokens, c.word_first_count) << c.kind;
    }
    ASSERT_EQ(s.segments.size(), 1u);
    EXPECT_EQ(s.segments[0].n_words, c.seg_words) << c.kind;
    EXPECT_EQ(s.segments[0].n_tokens, c.seg_tokens) << c.kind;
    EXPECT_EQ(s.segments[0].first_token, 0);
    EXPECT_EQ(s.segments[0].t1_ms, c.seg_t1) << c.kind;
  }
}

TEST(ParakeetResult, SpecialTagsFirstPiecesAndEmptyResults) {
  const Filled kept(kSentence, ZELCOR_TIMESTAMPS_TOKEN, true);
  EXPECT_EQ(kept.session.tokens.size(), 5u);
  ASSERT_EQ(kept.session.words.size(), 4u);  // "<en-US>" opens word 0 and "▁the" the next
  EXPECT_EQ(kept.session.words[0].text, "<en-US>");
  EXPECT_EQ(kept.session.words[1].text, "thes");
  EXPECT_EQ(kept.session.full_text, "<en-US> thes a hi");

  const Filled continuation({{3, 1.0f, 0, 1}, {2, 1.0f, 1, 1}}, ZELCOR_TIMESTAMPS_TOKEN);
  ASSERT_EQ(continuation.session.words.size(), 2u);
  EXPECT_EQ(continuation.session.words[0].text, "s");
  EXPECT_EQ(continuation.session.full_text, "s a");

  for (const std::vector<EmittedToken>& tokens : {std::vector<EmittedToken>{}, std::vector<EmittedToken>{{4, 1.0f, 0, 1}}}) {
    const Filled empty(tokens, ZELCOR_TIMESTAMPS_TOKEN);
    EXPECT_TRUE(empty.session.has_result);
    EXPECT_EQ(empty.session.full_text, "");
    EXPECT_TRUE(empty.session.segments.empty());
    EXPECT_TRUE(empty.session.tokens.empty());
  }

  // Half a millisecond rounds away from zero.
  const Filled half({{1, 1.0f, 1, 1}}, ZELCOR_TIMESTAMPS_TOKEN, false, 2.5);
  EXPECT_EQ(half.session.tokens[0].t0_ms, 3);
  EXPECT_EQ(half.session.tokens[0].t1_ms, 5);
  EXPECT_DOUBLE_EQ(frame_ms(8, 160, 16000), 80.0);
}

std::vector<float> audio(uint64_t seed, int samples) { return testkit::seeded_values(seed, static_cast<size_t>(samples), 0.5f); }

std::vector<int32_t> ids_of(const std::vector<TokenResult>& tokens) {
  std::vector<int32_t> ids;
  for (const TokenResult& t : tokens) ids.push_back(t.id);
  return ids;
}

struct Model {
  explicit Model(const ParakeetFixtureSpec& spec, int threads = 1) : loaded(fixture::make_parakeet_fixture(spec), threads) {
    zelcor_run_params_init(&params);
  }
  ParakeetSession& session() const { return *static_cast<ParakeetSession*>(loaded.session); }
  int run(const std::vector<float>& samples) {
    return zelcor_run(loaded.session, samples.data(), static_cast<int>(samples.size()), &params);
  }
  int batch(const std::vector<std::vector<float>>& utterances, std::vector<int> counts = {}) {
    std::vector<const float*> pointers;
    for (const auto& u : utterances) {
      pointers.push_back(u.data());
      if (counts.size() < pointers.size()) counts.push_back(static_cast<int>(u.size()));
    }
    return loaded.model->ops->run_batch(loaded.session, pointers.data(), counts.data(), static_cast<int>(pointers.size()),
                                        &params);
  }
  testkit::LoadedModel loaded;
  zelcor_run_params params{};
};

ParakeetFixtureSpec ctc_spec() {
  ParakeetFixtureSpec spec;
  spec.head = "ctc";
  return spec;
}

// About 10 s and 6 s of audio, 1000 and 600 mel frames: one graph, encoder lengths 125 and 75, and each
// utterance's result equal to its single run.
TEST(ParakeetRun, BatchEqualsSingleRuns) {
  Model m(ctc_spec());
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<std::vector<float>> utterances = {audio(1, 999 * 160), audio(2, 599 * 160)};
  std::vector<std::vector<int32_t>> single;
  std::vector<std::string> texts;
  for (const auto& u : utterances) {
    ASSERT_EQ(m.run(u), ZELCOR_OK);
    single.push_back(ids_of(m.session().tokens));
    texts.push_back(m.session().full_text);
    EXPECT_FALSE(single.back().empty());
  }
  EXPECT_EQ(m.session().encoded.size(), 75u * 16u);
  ASSERT_EQ(m.batch(utterances), ZELCOR_OK);
  EXPECT_EQ(m.session().encoded.size(), 2u * 125u * 16u);  // one padded graph
  ASSERT_EQ(m.session().batch_results.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const BatchItemResult& r = m.session().batch_results[i];
    EXPECT_EQ(r.status, ZELCOR_OK);
    EXPECT_TRUE(r.has_result);
    EXPECT_EQ(ids_of(r.tokens), single[i]) << i;
    EXPECT_EQ(r.full_text, texts[i]) << i;
  }
  const std::vector<TokenResult>& shorter = m.session().batch_results[1].tokens;
  EXPECT_LE(shorter.back().t1_ms, 75 * 80);
}

TEST(ParakeetRun, BatchWithAnEmptyUtteranceRunsEachAlone) {
  Model m(ctc_spec());
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> u = audio(3, 16000);
  ASSERT_EQ(m.run(u), ZELCOR_OK);
  const std::vector<int32_t> single = ids_of(m.session().tokens);
  ASSERT_EQ(m.batch({u, u}, {16000, 0}), ZELCOR_OK);
  ASSERT_EQ(m.session().batch_results.size(), 2u);
  EXPECT_EQ(m.session().batch_results[0].status, ZELCOR_OK);
  EXPECT_EQ(ids_of(m.session().batch_results[0].tokens), single);
  EXPECT_EQ(m.session().batch_results[1].status, ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_FALSE(m.session().batch_results[1].has_result);
}

TEST(ParakeetRun, EveryHeadRecognisesTheSameWithAnyThreadCount) {
  const std::vector<float> u = audio(4, 24000);
  for (const char* head : {"tdt", "rnnt", "ctc"}) {
    ParakeetFixtureSpec spec;
    spec.head = head;
    std::vector<int32_t> first;
    for (int threads : {1, 4, 8}) {
      Model m(spec, threads);
      ASSERT_EQ(m.loaded.load_status, ZELCOR_OK) << head;
      ASSERT_EQ(m.run(u), ZELCOR_OK) << head;
      EXPECT_TRUE(m.session().has_result) << head;
      EXPECT_EQ(zelcor_returned_timestamp_kind(m.loaded.session), ZELCOR_TIMESTAMPS_TOKEN);
      if (threads == 1) {
        first = ids_of(m.session().tokens);
        ASSERT_FALSE(first.empty()) << head << ": the fixture must make the head emit tokens";
      }
      EXPECT_EQ(ids_of(m.session().tokens), first) << head << " " << threads;
    }
  }
}

TEST(ParakeetRun, PromptsByLanguage) {
  ParakeetFixtureSpec spec;
  spec.prompts = 3;
  Model m(spec);
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> u = audio(5, 16000);
  m.params.language = "de-DE";  // prompt 1 of "en-US", "de-DE", "fr-FR"
  EXPECT_EQ(m.run(u), ZELCOR_OK);
  const std::vector<float>& rows = m.session().prompt_rows;
  ASSERT_EQ(rows.size(), 3u * m.session().encoded.size() / 16u);  // every encoder frame
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i], i % 3 == 1 ? 1.0f : 0.0f) << i;
  const LogCapture log;
  m.params.language = "xx";
  EXPECT_EQ(m.run(u), ZELCOR_ERR_UNSUPPORTED_LANGUAGE);
  EXPECT_TRUE(log.contains("parakeet run: language \"xx\" not in prompt dictionary"));
  EXPECT_FALSE(m.session().has_result);
  EXPECT_EQ(m.batch({u, u}), ZELCOR_ERR_UNSUPPORTED_LANGUAGE);
  EXPECT_TRUE(log.contains("parakeet run_batch: language \"xx\" not in prompt dictionary"));
}

TEST(ParakeetRun, AbortAndInvalidArguments) {
  Model m(ctc_spec());
  ASSERT_EQ(m.loaded.load_status, ZELCOR_OK);
  const std::vector<float> u = audio(6, 16000);
  const arch_ops& ops = *m.loaded.model->ops;
  EXPECT_EQ(ops.run(m.loaded.session, nullptr, 16000, &m.params), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ops.run(m.loaded.session, u.data(), 0, &m.params), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ops.run(nullptr, u.data(), 16000, &m.params), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(ops.run_batch(m.loaded.session, nullptr, nullptr, 1, &m.params), ZELCOR_ERR_INVALID_ARGUMENT);
  m.session().abort_callback = [](void*) { return 1; };
  EXPECT_EQ(m.run(u), ZELCOR_ERR_ABORTED);
  EXPECT_TRUE(m.session().aborted);
}

TEST(ParakeetRun, ChunkedModelWithoutRightContextIsRefused) {
  ParakeetFixtureSpec spec;
  spec.style = "chunked_limited";
  spec.omit = {"stt.parakeet.encoder.att_context_right", "stt.parakeet.encoder.att_context_size_choices"};
  testkit::GgufFixture f = fixture::make_parakeet_fixture(spec);
  f.set_i32("stt.parakeet.encoder.att_context_right", -1);
  f.set_i32_array("stt.parakeet.encoder.att_context_size_choices", {fixture::kChunkedLeft, -1});
  const LogCapture log;
  EXPECT_EQ(testkit::load_status_of(f), ZELCOR_ERR_GGUF_LOAD);
  EXPECT_TRUE(log.contains("parakeet: att_context_style=chunked_limited requires att_context_right >= 0 (got -1)"));
}

TEST(ParakeetRun, HundredLoadsAndRunsAreClean) {
  const testkit::GgufFixture f = fixture::make_parakeet_fixture(ctc_spec());
  const std::vector<float> u = audio(7, 8000);
  for (int i = 0; i < 100; ++i) {
    testkit::LoadedModel m(f);
    ASSERT_EQ(m.load_status, ZELCOR_OK);
    if (i % 25 == 0) {
      ASSERT_EQ(zelcor_run(m.session, u.data(), static_cast<int>(u.size()), nullptr), ZELCOR_OK);
    }
  }
}

}  // namespace
}  // namespace zelcor::parakeet
