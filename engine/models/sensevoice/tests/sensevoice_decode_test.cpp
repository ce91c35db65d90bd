// Greedy CTC decoding of the log-probabilities: collapse of repeats and blanks, tags in the tokens
// and the raw text, language detection from a leading tag, and the one segment.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "models/sensevoice/sensevoice_decode.h"
#include "models/sensevoice/sensevoice_model.h"
#include "sensevoice_fixture.h"
#include "sensevoice_test_support.h"

namespace zelcor::sensevoice::test {
namespace {

using namespace fixture;

constexpr int32_t kBlank = 0;
constexpr int32_t kSpeech = 10, kWoitn = 12, kA = 15, kB = 16, kKo = 7, kNoSpeech = 8;

struct DecodeCase {
  const char* name;
  std::vector<int32_t> best;  // the best token of each row
  const char* language;
  bool keep_tags;
  std::vector<int32_t> ids;
  const char* text;
  const char* raw;
  const char* detected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

// Rows whose best entry is `best[t]`, every other entry far below.
std::vector<float> rows_with_best(const std::vector<int32_t>& best, int32_t vocab) {
  std::vector<float> rows(best.size() * static_cast<size_t>(vocab), -12.0f);
  for (size_t t = 0; t < best.size(); ++t)
    rows[t * static_cast<size_t>(vocab) + static_cast<size_t>(best[t])] = -0.01f;
  return rows;
}

class SenseVoiceCtcDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SenseVoiceCtcDecode, TokensTextsAndLanguage) {
  const DecodeCase& c = GetParam();
  LoadedModel m(make_sensevoice_fixture({}));
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  auto& session = *static_cast<SenseVoiceSession*>(m.session);
  const auto& model = *static_cast<const SenseVoiceModel*>(m.model);
  const int32_t vocab = model.hp.vocab_size;
  const std::vector<float> rows = rows_with_best(c.best, vocab);
  const zelcor_run_params params = run_params(c.language, 0, c.keep_tags);
  session.reset_result();
  ASSERT_EQ(decode_sensevoice_ctc(session, model, &params, rows.data(), static_cast<int32_t>(c.best.size()),
                                  vocab, c.language, 16000),
            ZELCOR_OK);

  std::vector<int32_t> ids;
  for (const TokenResult& t : session.tokens) {
    ids.push_back(t.id);
    EXPECT_EQ(t.text, model.vocab.decode(&t.id, 1));
    EXPECT_EQ(t.word_index, -1);
    EXPECT_EQ(t.t0_ms, 0);
  }
  EXPECT_EQ(ids, c.ids);
  EXPECT_EQ(session.full_text, c.text);
  EXPECT_EQ(session.raw_text, c.raw);
  EXPECT_EQ(session.language, c.detected);
  EXPECT_TRUE(session.has_result);
  ASSERT_EQ(session.segments.size(), 1u);
  EXPECT_EQ(session.segments[0].text, c.text);
  EXPECT_EQ(session.segments[0].t1_ms, 1000);
  EXPECT_EQ(session.segments[0].n_tokens, static_cast<int32_t>(c.ids.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Table, SenseVoiceCtcDecode,
    ::testing::Values(DecodeCase{"repeats_collapse_and_a_blank_between_equal_tokens_emits_again",
                                 {kBlank, kHello, kHello, kBlank, kHello, kWorld, kWorld, kBlank},
                                 nullptr,
                                 false,
                                 {kHello, kHello, kWorld},
                                 "hello hello world",
                                 " hello hello world",
                                 ""},
                      DecodeCase{"leading_language_tag_is_detected_and_tags_leave_the_text",
                                 {kEnTag, kHappyTag, kSpeech, kWoitn, kHello, kBlank, kWorld},
                                 nullptr,
                                 false,
                                 {kEnTag, kHappyTag, kSpeech, kWoitn, kHello, kWorld},
                                 "hello world",
                                 "<|en|><|HAPPY|><|Speech|><|woitn|> hello world",
                                 "en"},
                      DecodeCase{"auto_and_empty_language_detect",
                                 {kZhTag, kA, kB},
                                 "auto",
                                 false,
                                 {kZhTag, kA, kB},
                                 "ab",
                                 "<|zh|> ab",
                                 "zh"},
                      DecodeCase{
                          "empty_language_detects", {kKo, kA}, "", false, {kKo, kA}, "a", "<|ko|> a", "ko"},
                      DecodeCase{"requested_language_is_not_copied",
                                 {kEnTag, kHello},
                                 "en",
                                 false,
                                 {kEnTag, kHello},
                                 "hello",
                                 "<|en|> hello",
                                 ""},
                      DecodeCase{"a_tag_after_text_is_no_detection",
                                 {kHello, kEnTag},
                                 nullptr,
                                 false,
                                 {kHello, kEnTag},
                                 "hello",
                                 " hello<|en|>",
                                 ""},
                      DecodeCase{"a_leading_tag_that_is_no_language",
                                 {kHappyTag, kEnTag, kHello},
                                 nullptr,
                                 false,
                                 {kHappyTag, kEnTag, kHello},
                                 "hello",
                                 "<|HAPPY|><|en|> hello",
                                 ""},
                      DecodeCase{"no_speech_tag_is_no_language",
                                 {kNoSpeech, kBlank},
                                 nullptr,
                                 false,
                                 {kNoSpeech},
                                 "",
                                 "<|nospeech|>",
                                 ""},
                      DecodeCase{"kept_tags_stay_in_the_text",
                                 {kZhTag, kHappyTag, kHello},
                                 nullptr,
                                 true,
                                 {kZhTag, kHappyTag, kHello},
                                 "<|zh|><|HAPPY|> hello",
                                 "<|zh|><|HAPPY|> hello",
                                 "zh"}),
    [](const auto& info) { return std::string(info.param.name); });

class SenseVoiceCtcDecodeEdges : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(m.load_status, ZELCOR_OK); }
  SenseVoiceSession& session() { return *static_cast<SenseVoiceSession*>(m.session); }
  const SenseVoiceModel& model() { return *static_cast<const SenseVoiceModel*>(m.model); }
  LoadedModel m{make_sensevoice_fixture({})};
};

TEST_F(SenseVoiceCtcDecodeEdges, OnlyBlanksLeaveTheResultAsReset) {
  const int32_t vocab = model().hp.vocab_size;
  const std::vector<float> rows = rows_with_best({kBlank, kBlank, kBlank}, vocab);
  session().reset_result();
  EXPECT_EQ(decode_sensevoice_ctc(session(), model(), nullptr, rows.data(), 3, vocab, nullptr, 16000),
            ZELCOR_OK);
  EXPECT_FALSE(session().has_result);
  EXPECT_TRUE(session().segments.empty());
  EXPECT_TRUE(session().tokens.empty());
  EXPECT_EQ(session().full_text, "");
}

TEST_F(SenseVoiceCtcDecodeEdges, TiesGoToTheFirstTokenAndTheSegmentEndsAtTheRoundedDuration) {
  const int32_t vocab = model().hp.vocab_size;
  std::vector<float> rows = rows_with_best({kWorld}, vocab);
  rows[kHello] = rows[kWorld];
  const struct {
    int64_t samples;
    int64_t end_ms;
  } ends[] = {{8008, 501}, {8007, 500}, {16000, 1000}, {1, 0}};
  for (const auto& e : ends) {
    session().reset_result();
    ASSERT_EQ(decode_sensevoice_ctc(session(), model(), nullptr, rows.data(), 1, vocab, nullptr, e.samples),
              ZELCOR_OK);
    ASSERT_EQ(session().tokens.size(), 1u);
    EXPECT_EQ(session().tokens[0].id, kHello);
    ASSERT_EQ(session().segments.size(), 1u);
    EXPECT_EQ(session().segments[0].t1_ms, e.end_ms) << e.samples;
  }
}

}  // namespace
}  // namespace zelcor::sensevoice::test
