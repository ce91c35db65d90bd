// An utterance's decode turned into the session's result: texts, token pieces and frame times.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/model/session.h"
#include "core/text/tokenizer.h"
#include "head_fixtures.h"
#include "log_capture.h"
#include "models/gigaam/decode/gigaam_decode.h"

namespace zelcor::gigaam::test {
namespace {

// (id, piece, t0, t1) of each result token.
struct TokenView {
  int32_t id;
  std::string text;
  int64_t t0_ms;
  int64_t t1_ms;
  bool operator==(const TokenView&) const = default;
};

std::vector<TokenView> token_views(const zelcor_session& session) {
  std::vector<TokenView> out;
  for (const TokenResult& t : session.tokens) out.push_back({t.id, t.text, t.t0_ms, t.t1_ms});
  return out;
}

Tokenizer sentencepiece_vocab(std::vector<std::string> pieces) {
  Tokenizer tokenizer;
  tokenizer.kind = TokenizerKind::SentencePiece;
  tokenizer.pieces = std::move(pieces);
  return tokenizer;
}

// A session holding the leftovers of an earlier utterance.
struct StaleSession : zelcor_session {
  StaleSession() {
    tokens.push_back(TokenResult{99, 0.5f, 1, 2, 3, 4, "stale"});
    full_text = "stale";
    raw_text = " stale";
    decode_us = -7;
  }
};

const char* const kWordStart = "\xE2\x96\x81";

struct CtcTextCase {
  const char* name;
  std::vector<std::pair<int32_t, int32_t>> hot;  // (frame, token); other frames are blank
  const char* raw_text;
  const char* text;
  std::vector<TokenView> tokens;
};

class DecodeCtcTextTest : public testing::TestWithParam<CtcTextCase> {};

TEST_P(DecodeCtcTextTest, FillsTextsAndTokens) {
  const CtcTextCase& c = GetParam();
  const std::string ws = kWordStart;
  const Tokenizer tokenizer = sentencepiece_vocab({ws + "hel", "lo", ws + "world", ws, "<blank>"});
  const Head head = identity_ctc_head(5);
  std::vector<std::pair<int32_t, int32_t>> hot = c.hot;
  for (int32_t t = 0; t < 16; ++t) {
    bool taken = false;
    for (const auto& h : c.hot) taken = taken || h.first == t;
    if (!taken) hot.emplace_back(t, 4);
  }
  const std::vector<float> rows = hot_rows(16, 5, hot);

  StaleSession session;
  ASSERT_EQ(decode_gigaam(session, head.host, head.dims, tokenizer, rows.data(), 16, 5, -1), 0);
  EXPECT_EQ(session.raw_text, c.raw_text);
  EXPECT_EQ(session.full_text, c.text);
  EXPECT_EQ(token_views(session), c.tokens);
  EXPECT_TRUE(session.has_result);
  EXPECT_EQ(session.timestamp_kind, ZELCOR_TIMESTAMPS_TOKEN);
  EXPECT_GE(session.decode_us, 0);
  for (const TokenResult& t : session.tokens) {
    EXPECT_EQ(t.p, 0.0f);
    EXPECT_EQ(t.seg_index, 0);
    EXPECT_EQ(t.word_index, -1);
  }
  EXPECT_TRUE(session.words.empty());
  EXPECT_TRUE(session.segments.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeCtcTextTest,
    testing::Values(
        CtcTextCase{"leading_space_dropped_from_text_only",
                    {{0, 0}, {2, 1}, {12, 2}},
                    " hello world",
                    "hello world",
                    {{0, "\xE2\x96\x81hel", 0, 40}, {1, "lo", 80, 120}, {2, "\xE2\x96\x81world", 480, 520}}},
        CtcTextCase{"no_leading_space",
                    {{1, 1}, {15, 2}},
                    "lo world",
                    "lo world",
                    {{1, "lo", 40, 80}, {2, "\xE2\x96\x81world", 600, 640}}},
        CtcTextCase{"only_one_space_dropped",
                    {{3, 3}, {4, 2}},
                    "  world",
                    " world",
                    {{3, "\xE2\x96\x81", 120, 160}, {2, "\xE2\x96\x81world", 160, 200}}},
        CtcTextCase{"all_blank", {}, "", "", {}}),
    [](const testing::TestParamInfo<CtcTextCase>& info) { return std::string(info.param.name); });

TEST(DecodeGigaamTest, TransducerTokensAtOneFrameShareItsTimes) {
  const Tokenizer tokenizer = sentencepiece_vocab({"a", "b", "c", "<blank>"});
  const Head head = hot_frame_rnnt_head(3);
  const std::vector<float> rows = hot_rows(20, 3, {{12, 1}});
  StaleSession session;
  ASSERT_EQ(decode_gigaam(session, head.host, head.dims, tokenizer, rows.data(), 20, 3, 2), 0);
  EXPECT_EQ(session.full_text, "bbbbbbbbbb");
  EXPECT_EQ(token_views(session), std::vector<TokenView>(10, TokenView{1, "b", 480, 520}));
}

TEST(DecodeGigaamTest, AllBlankTransducerGivesPresentEmptyResult) {
  const Tokenizer tokenizer = sentencepiece_vocab({"a", "b", "c", "<blank>"});
  const Head head = hot_frame_rnnt_head(3);
  const std::vector<float> rows = hot_rows(40, 3, {});
  StaleSession session;
  ASSERT_EQ(decode_gigaam(session, head.host, head.dims, tokenizer, rows.data(), 40, 3, -1), 0);
  EXPECT_TRUE(session.has_result);
  EXPECT_EQ(session.timestamp_kind, ZELCOR_TIMESTAMPS_TOKEN);
  EXPECT_EQ(session.full_text, "");
  EXPECT_EQ(session.raw_text, "");
  EXPECT_TRUE(session.tokens.empty());
}

struct FailureCase {
  const char* name;
  int32_t width;
  size_t ctc_weight_values;
  const char* message;
};

class DecodeGigaamFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(DecodeGigaamFailureTest, LeavesResultUntouched) {
  const FailureCase& c = GetParam();
  const Tokenizer tokenizer = sentencepiece_vocab({"a", "b", "<blank>"});
  Head head = identity_ctc_head(3);
  head.host.ctc_w.resize(c.ctc_weight_values);
  const std::vector<float> rows = hot_rows(4, 3, {{0, 0}, {1, 1}});
  StaleSession session;
  LogCapture log;
  EXPECT_EQ(decode_gigaam(session, head.host, head.dims, tokenizer, rows.data(), 4, c.width, -1), 1);
  EXPECT_THAT(log.lines, testing::ElementsAre(std::string("3 ") + c.message));
  EXPECT_EQ(token_views(session), (std::vector<TokenView>{{99, "stale", 1, 2}}));
  EXPECT_EQ(session.full_text, "stale");
  EXPECT_EQ(session.raw_text, " stale");
  EXPECT_FALSE(session.has_result);
  EXPECT_EQ(session.timestamp_kind, 0);
  EXPECT_EQ(session.decode_us, -7);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeGigaamFailureTest,
    testing::Values(
        FailureCase{
            "ctc_head_mismatch", 3, 8,
            "gigaam decoder (ctc): host head shape mismatch (ctc_w=8 expected=9, ctc_b=3 expected=3)"},
        FailureCase{"encoder_width", 4, 9, "gigaam decoder: encoder width 4 != d_model 3"}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelcor::gigaam::test
