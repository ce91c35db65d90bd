// Greedy CTC of MedASR logits and the result it gives: collapsed repeats, withheld ids 1 to 3, fixed
// 40 ms token times and the text without its leading space.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "medasr_fixture.h"
#include "medasr_test_support.h"
#include "models/medasr/medasr_decode.h"

namespace zelcor::medasr::test {
namespace {

// One row of V logits per frame, its largest value at the frame's class.
std::vector<float> rows_peaking_at(const std::vector<int32_t>& classes, int32_t V) {
  std::vector<float> logits(classes.size() * static_cast<size_t>(V), -1.0f);
  for (size_t t = 0; t < classes.size(); ++t) logits[t * V + classes[t]] = 2.0f;
  return logits;
}

TEST(MedAsrGreedy, CollapsesRepeatsAndBlanksAndWithholdsIdsOneToThree) {
  struct Case {
    const char* name;
    std::vector<int32_t> argmax;
    std::vector<int32_t> ids;
    std::vector<int32_t> frames;
  };
  const Case cases[] = {
      {"blank_between_equal_tokens", {5, 5, 0, 5, 2, 7}, {5, 5, 7}, {0, 3, 5}},
      {"specials_never_emitted", {1, 2, 3, 4}, {4}, {3}},
      {"a_special_ends_a_run_of_repeats", {4, 1, 4}, {4, 4}, {0, 2}},
      {"repeated_special_then_token", {3, 3, 3, 9, 9}, {9}, {3}},
      {"all_blank", {0, 0, 0}, {}, {}},
      {"no_frames", {}, {}, {}},
  };
  for (const Case& c : cases) {
    const std::vector<float> logits = rows_peaking_at(c.argmax, 12);
    std::vector<int32_t> ids = {99}, frames = {99};
    medasr_ctc_greedy(logits.data(), 12, static_cast<int32_t>(c.argmax.size()), 0, ids, frames);
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(frames, c.frames) << c.name;
  }
}

TEST(MedAsrGreedy, TakesTheFirstMaximumAndTheBlankFromTheModel) {
  const std::vector<float> tied = {0.0f, 0.0f, 0.0f, 0.0f,
                                   3.0f, 3.0f, 1.0f, 0.0f};  // frame 0: ids 4 and 5 tie
  std::vector<int32_t> ids, frames;
  medasr_ctc_greedy(tied.data(), 8, 1, 0, ids, frames);
  EXPECT_EQ(ids, std::vector<int32_t>{4});

  const std::vector<float> logits = rows_peaking_at({7, 0, 7, 7, 0}, 12);
  medasr_ctc_greedy(logits.data(), 12, 5, 7, ids, frames);  // 7 is the blank, 0 a token
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(frames, (std::vector<int32_t>{1, 4}));
  const std::vector<float> single = {1.0f, 1.0f};
  medasr_ctc_greedy(single.data(), 1, 2, 5, ids, frames);  // one class: always id 0
  EXPECT_EQ(ids, std::vector<int32_t>{0});
}

TEST(MedAsrResult, TokensCarryTheirPieceAndA40MsSpanAtTheirFrame) {
  LoadedMedAsr m;
  ASSERT_EQ(m.status(), ZELCOR_OK);
  zelcor_session& s = m.session();
  set_medasr_result(s, m.model().vocab, {4, 5, 6}, {0, 10, 11});
  EXPECT_TRUE(s.has_result);
  EXPECT_EQ(s.timestamp_kind, ZELCOR_TIMESTAMPS_TOKEN);
  EXPECT_EQ(s.raw_text, " ab c");
  EXPECT_EQ(s.full_text, "ab c");
  ASSERT_EQ(s.tokens.size(), 3u);
  EXPECT_EQ(s.tokens[0].text,
            "\xE2\x96\x81"
            "a");
  EXPECT_EQ(s.tokens[1].text, "b");
  EXPECT_EQ(s.tokens[1].id, 5);
  EXPECT_EQ(s.tokens[1].t0_ms, 400);
  EXPECT_EQ(s.tokens[1].t1_ms, 440);
  EXPECT_EQ(s.tokens[2].t0_ms, 440);
  for (const TokenResult& t : s.tokens) {
    EXPECT_EQ(t.p, 0.0f);
    EXPECT_EQ(t.seg_index, 0);
    EXPECT_EQ(t.word_index, -1);
  }
  EXPECT_TRUE(s.segments.empty());
  EXPECT_TRUE(s.words.empty());
}

TEST(MedAsrResult, OnlyOneLeadingSpaceIsDropped) {
  LoadedMedAsr m;
  ASSERT_EQ(m.status(), ZELCOR_OK);
  zelcor_session& s = m.session();
  set_medasr_result(s, m.model().vocab, {5, 4}, {0, 1});
  EXPECT_EQ(s.raw_text, "b a");
  EXPECT_EQ(s.full_text, "b a");
  set_medasr_result(s, m.model().vocab, {4, 4}, {0, 2});
  EXPECT_EQ(s.full_text, "a a");

  set_medasr_result(s, m.model().vocab, {}, {});
  EXPECT_TRUE(s.has_result);
  EXPECT_EQ(s.raw_text, "");
  EXPECT_EQ(s.full_text, "");
  EXPECT_TRUE(s.tokens.empty());
}

}  // namespace
}  // namespace zelcor::medasr::test
