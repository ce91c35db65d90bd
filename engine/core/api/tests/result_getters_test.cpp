#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/model/model.h"
#include "core/model/session.h"
#include "zelcor.h"

namespace {

template <typename Record>
bool all_zero_after_size(const Record& r, size_t upto = sizeof(Record)) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = sizeof(size_t); i < upto; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

class ResultGettersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    model_.load_us = 1500;
    session_.model = &model_;
    for (int i = 0; i < 3; ++i) {
      zelcor::SegmentResult s;
      s.t0_ms = i * 1000;
      s.t1_ms = i * 1000 + 900;
      s.first_word = i;
      s.n_words = 1;
      s.first_token = i * 2;
      s.n_tokens = 2;
      s.text = "segment " + std::to_string(i);
      s.speaker_id = i + 10;
      session_.segments.push_back(s);
    }
    session_.words.push_back({100, 200, 0, 2, 0, "hello"});
    session_.tokens.push_back({42, 0.75f, 100, 150, 0, 0, "hel"});
    session_.speaker_segments.push_back({0, 900, 1, 0.5f});
    session_.full_text = "Hello world.";
    session_.raw_text = "hello world";
    session_.language = "en";
    session_.timestamp_kind = ZELCOR_TIMESTAMPS_SEGMENT;
    session_.committed_text = "Hello";
    session_.tentative_text = " world.";
    session_.committed_bytes = 99;
    session_.mel_us = 2500;
    session_.encode_us = 10000;
    session_.decode_us = 123;
    session_.has_result = true;
  }

  zelcor_model model_;
  zelcor_session session_;
};

TEST_F(ResultGettersTest, TextsAndCountsNeedAResult) {
  EXPECT_STREQ(zelcor_full_text(&session_), "Hello world.");
  EXPECT_STREQ(zelcor_raw_text(&session_), "hello world");
  EXPECT_STREQ(zelcor_detected_language(&session_), "en");
  EXPECT_EQ(zelcor_returned_timestamp_kind(&session_), ZELCOR_TIMESTAMPS_SEGMENT);
  EXPECT_EQ(zelcor_n_segments(&session_), 3);
  EXPECT_EQ(zelcor_n_words(&session_), 1);
  EXPECT_EQ(zelcor_n_tokens(&session_), 1);
  EXPECT_EQ(zelcor_n_speaker_segments(&session_), 1);

  for (const zelcor_session* s : {static_cast<const zelcor_session*>(nullptr), static_cast<const zelcor_session*>(&session_)}) {
    session_.has_result = false;
    EXPECT_STREQ(zelcor_full_text(s), "");
    EXPECT_STREQ(zelcor_raw_text(s), "");
    EXPECT_STREQ(zelcor_detected_language(s), "");
    EXPECT_EQ(zelcor_returned_timestamp_kind(s), 0);
    EXPECT_EQ(zelcor_n_segments(s), 0);
    EXPECT_EQ(zelcor_n_words(s), 0);
    EXPECT_EQ(zelcor_n_tokens(s), 0);
    EXPECT_EQ(zelcor_n_speaker_segments(s), 0);
  }
}

TEST_F(ResultGettersTest, SegmentGetterHonoursIndexAndSize) {
  zelcor_segment seg;
  zelcor_segment_init(&seg);
  ASSERT_EQ(zelcor_get_segment(&session_, 2, &seg), ZELCOR_OK);
  EXPECT_EQ(seg.t0_ms, 2000);
  EXPECT_EQ(seg.t1_ms, 2900);
  EXPECT_EQ(seg.first_token, 4);
  EXPECT_STREQ(seg.text, "segment 2");
  EXPECT_EQ(seg.text, session_.segments[2].text.c_str()) << "points at the session's own copy";
  EXPECT_EQ(seg.speaker_id, 12);

  // Out of range, negative, no result and no session: status 0 and a cleared record.
  for (int index : {3, 5, -1}) {
    ASSERT_EQ(zelcor_get_segment(&session_, index, &seg), ZELCOR_OK);
    EXPECT_EQ(seg.struct_size, sizeof seg);
    EXPECT_TRUE(all_zero_after_size(seg)) << index;
    EXPECT_EQ(seg.text, nullptr);
  }
  ASSERT_EQ(zelcor_get_segment(nullptr, 0, &seg), ZELCOR_OK);
  EXPECT_TRUE(all_zero_after_size(seg));

  // A 48-byte caller gets no speaker_id: the bytes after its record stay untouched.
  unsigned char buffer[sizeof(zelcor_segment)];
  std::memset(buffer, 0xEE, sizeof buffer);
  auto* short_seg = reinterpret_cast<zelcor_segment*>(buffer);
  short_seg->struct_size = 48;
  ASSERT_EQ(zelcor_get_segment(&session_, 1, short_seg), ZELCOR_OK);
  EXPECT_EQ(short_seg->struct_size, 48u);
  EXPECT_STREQ(short_seg->text, "segment 1");
  for (size_t i = 48; i < sizeof buffer; ++i) EXPECT_EQ(buffer[i], 0xEE);

  seg.struct_size = 47;
  EXPECT_EQ(zelcor_get_segment(&session_, 0, &seg), ZELCOR_ERR_STRUCT_SIZE);
  EXPECT_EQ(zelcor_get_segment(&session_, 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST_F(ResultGettersTest, WordTokenAndSpeakerGetters) {
  zelcor_word word;
  zelcor_word_init(&word);
  ASSERT_EQ(zelcor_get_word(&session_, 0, &word), ZELCOR_OK);
  EXPECT_EQ(word.t1_ms, 200);
  EXPECT_EQ(word.n_tokens, 2);
  EXPECT_STREQ(word.text, "hello");
  ASSERT_EQ(zelcor_get_word(&session_, 1, &word), ZELCOR_OK);
  EXPECT_TRUE(all_zero_after_size(word));

  zelcor_token token;
  zelcor_token_init(&token);
  ASSERT_EQ(zelcor_get_token(&session_, 0, &token), ZELCOR_OK);
  EXPECT_EQ(token.id, 42);
  EXPECT_FLOAT_EQ(token.p, 0.75f);
  EXPECT_STREQ(token.text, "hel");
  ASSERT_EQ(zelcor_get_token(&session_, 1, &token), ZELCOR_OK);
  EXPECT_TRUE(all_zero_after_size(token));

  zelcor_speaker_segment speaker;
  zelcor_speaker_segment_init(&speaker);
  ASSERT_EQ(zelcor_get_speaker_segment(&session_, 0, &speaker), ZELCOR_OK);
  EXPECT_EQ(speaker.t1_ms, 900);
  EXPECT_EQ(speaker.speaker_id, 1);
  EXPECT_FLOAT_EQ(speaker.p, 0.5f);

  // Each record's minimum size and the NULL record.
  word.struct_size = 47;
  token.struct_size = 47;
  speaker.struct_size = 31;
  EXPECT_EQ(zelcor_get_word(&session_, 0, &word), ZELCOR_ERR_STRUCT_SIZE);
  EXPECT_EQ(zelcor_get_token(&session_, 0, &token), ZELCOR_ERR_STRUCT_SIZE);
  EXPECT_EQ(zelcor_get_speaker_segment(&session_, 0, &speaker), ZELCOR_ERR_STRUCT_SIZE);
  EXPECT_EQ(zelcor_get_word(&session_, 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(zelcor_get_token(&session_, 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(zelcor_get_speaker_segment(&session_, 0, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST_F(ResultGettersTest, TimingsAreReportedEvenWithoutAResult) {
  session_.has_result = false;  // as after a failed run
  zelcor_timings t;
  zelcor_timings_init(&t);
  ASSERT_EQ(zelcor_get_timings(&session_, &t), ZELCOR_OK);
  EXPECT_FLOAT_EQ(t.load_ms, 1.5f);
  EXPECT_FLOAT_EQ(t.mel_ms, 2.5f);
  EXPECT_FLOAT_EQ(t.encode_ms, 10.0f);
  EXPECT_FLOAT_EQ(t.decode_ms, 0.123f);

  session_.model = nullptr;
  ASSERT_EQ(zelcor_get_timings(&session_, &t), ZELCOR_OK);
  EXPECT_EQ(t.load_ms, 0.0f);
  t.struct_size = 23;
  EXPECT_EQ(zelcor_get_timings(&session_, &t), ZELCOR_ERR_STRUCT_SIZE);
  EXPECT_EQ(zelcor_get_timings(nullptr, &t), ZELCOR_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(zelcor_get_timings(&session_, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
}

TEST_F(ResultGettersTest, StreamTextSplitsTheFullText) {
  zelcor_stream_text text;
  zelcor_stream_text_init(&text);
  ASSERT_EQ(zelcor_stream_get_text(&session_, &text), ZELCOR_OK);
  EXPECT_STREQ(text.full, "Hello world.");
  EXPECT_EQ(text.full_len, 12u);
  EXPECT_STREQ(text.committed, "Hello");
  EXPECT_EQ(text.committed_len, 5u);
  EXPECT_STREQ(text.tentative, " world.");
  EXPECT_EQ(text.tentative_len, 7u);
  EXPECT_EQ(text.full_committed_len, 12u) << "capped at the full text's length";

  session_.has_result = false;
  for (const zelcor_session* s : {static_cast<const zelcor_session*>(nullptr), static_cast<const zelcor_session*>(&session_)}) {
    ASSERT_EQ(zelcor_stream_get_text(s, &text), ZELCOR_OK);
    EXPECT_STREQ(text.full, "");
    EXPECT_STREQ(text.committed, "");
    EXPECT_STREQ(text.tentative, "");
    EXPECT_EQ(text.full_len + text.committed_len + text.tentative_len + text.full_committed_len, 0u);
  }
  text.struct_size = 63;
  EXPECT_EQ(zelcor_stream_get_text(&session_, &text), ZELCOR_ERR_STRUCT_SIZE);
  EXPECT_EQ(zelcor_stream_get_text(&session_, nullptr), ZELCOR_ERR_INVALID_ARGUMENT);
}

}  // namespace
