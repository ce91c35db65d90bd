// The transcript parser: time markers, speaker tags, turns with their times filled in, and the
// run's diarize and timestamps options, as plain tables on strings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "models/moss/moss_transcript.h"
#include "zelcor.h"

namespace zelcor::moss::test {
namespace {

struct MarkerCase {
  const char* text;
  size_t pos;
  std::optional<int64_t> ms;  // none: no marker
  size_t end = 0;
};

TEST(MossTimeMarker, ParsesSecondsAndMilliseconds) {
  const std::vector<MarkerCase> cases = {
      {"[3]", 0, 3000, 3},
      {"[1.5]", 0, 1500, 5},
      {"[0.1235]", 0, 124, 8},
      {"[0.1234]", 0, 123, 8},
      {"[1.23456789]", 0, 1235, 12},
      {"[2.40]", 0, 2400, 6},
      {"[0.00]", 0, 0, 6},
      {"[007.5]", 0, 7500, 7},
      {"ab[7]c", 2, 7000, 5},
      {"[12.]", 0, std::nullopt},
      {"[.5]", 0, std::nullopt},
      {"[]", 0, std::nullopt},
      {"[1", 0, std::nullopt},
      {"[1.5", 0, std::nullopt},
      {"[1.", 0, std::nullopt},
      {"[", 0, std::nullopt},
      {"[ 1]", 0, std::nullopt},
      {"[1 ]", 0, std::nullopt},
      {"[1:5]", 0, std::nullopt},
      {"[S1]", 0, std::nullopt},
      {"x[1]", 0, std::nullopt},
      {"[1]", 3, std::nullopt},
      // The largest times: seconds x 1000 + fraction up to 9223372036854775806, rounding on top.
      {"[9223372036854775]", 0, 9223372036854775000, 18},
      {"[9223372036854775.806]", 0, 9223372036854775806, 22},
      {"[9223372036854775.8065]", 0, INT64_MAX, 23},
      {"[9223372036854775.807]", 0, std::nullopt},
      {"[9223372036854776]", 0, std::nullopt},
      {"[922337203685477579]", 0, std::nullopt},
      {"[99999999999999999999]", 0, std::nullopt},
  };
  for (const MarkerCase& c : cases) {
    SCOPED_TRACE(c.text);
    int64_t ms = -7;
    size_t end = 99;
    const bool found = parse_time_marker(c.text, c.pos, ms, end);
    ASSERT_EQ(found, c.ms.has_value());
    if (!found) {
      EXPECT_EQ(ms, -7);
      continue;
    }
    EXPECT_EQ(ms, *c.ms);
    EXPECT_EQ(end, c.end);
  }
}

TEST(MossSpeakerTag, TakesNumbersFromOneToInt32Max) {
  struct Case {
    const char* text;
    std::optional<int32_t> speaker;
    size_t end = 0;
  };
  for (const Case& c : {Case{"[S1]", 1, 4}, Case{"[S12] x", 12, 5}, Case{"[S01]", 1, 5},
                        Case{"[S2147483647]", 2147483647, 13}, Case{"[S2147483648]", std::nullopt},
                        Case{"[S99999999999999999999]", std::nullopt}, Case{"[S0]", std::nullopt},
                        Case{"[S00]", std::nullopt}, Case{"[S]", std::nullopt}, Case{"[S1", std::nullopt},
                        Case{"[S1 ]", std::nullopt}, Case{"[S1x]", std::nullopt}, Case{"[s1]", std::nullopt},
                        Case{"[S-1]", std::nullopt}, Case{"[1]", std::nullopt}, Case{"[", std::nullopt}}) {
    SCOPED_TRACE(c.text);
    int32_t speaker = -7;
    size_t end = 99;
    ASSERT_EQ(parse_speaker_tag(c.text, 0, speaker, end), c.speaker.has_value());
    if (c.speaker) {
      EXPECT_EQ(speaker, *c.speaker);
      EXPECT_EQ(end, c.end);
    }
  }
}

TEST(MossTrim, DropsSpacesTabsAndLineBreaksAtBothEnds) {
  EXPECT_EQ(trim_whitespace(" \t\r\n a b \n\r\t "), "a b");
  EXPECT_EQ(trim_whitespace(" \n\t"), "");
  EXPECT_EQ(trim_whitespace(""), "");
  EXPECT_EQ(trim_whitespace("\va\f"), "\va\f");
}

struct Seg {
  std::string text;
  int64_t t0, t1;
  int32_t speaker;
};

struct Spk {
  int64_t t0, t1;
  int32_t speaker;
};

// The run's options: none, or diarize and timestamps toggles.
struct Options {
  bool given = true;
  int32_t diarize = ZELCOR_TOGGLE_ON;
  int32_t timestamps = ZELCOR_TIMESTAMPS_SEGMENT;
};

struct TranscriptCase {
  const char* name;
  std::string decoded;
  int64_t audio_ms;
  Options options;
  std::vector<Seg> segments;
  std::vector<Spk> speakers;
  std::string text;
  int32_t timestamp_kind;
};

void PrintTo(const TranscriptCase& c, std::ostream* os) { *os << c.name; }

const char* const kTwoSpeakers = "[0.00][S1] Hello there.[2.40][S2] Hi.[3.10]";
const Options kDiarizeDefault{true, ZELCOR_TOGGLE_DEFAULT, ZELCOR_TIMESTAMPS_SEGMENT};
const Options kDiarizeOff{true, ZELCOR_TOGGLE_OFF, ZELCOR_TIMESTAMPS_SEGMENT};
const Options kNoTimestamps{true, ZELCOR_TOGGLE_ON, ZELCOR_TIMESTAMPS_NONE};
const Options kNoParams{false, 0, 0};

class MossTranscript : public ::testing::TestWithParam<TranscriptCase> {};

TEST_P(MossTranscript, BecomesSegmentsSpeakersAndText) {
  const TranscriptCase& c = GetParam();
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.diarize = c.options.diarize;
  params.timestamps = c.options.timestamps;
  BatchItemResult r;
  r.segments = {SegmentResult{}};  // a stale result is replaced
  r.speaker_segments = {SpeakerSegmentResult{}};
  write_result(r, c.options.given ? &params : nullptr, c.decoded, c.audio_ms);
  EXPECT_EQ(r.raw_text, c.decoded);
  EXPECT_EQ(r.full_text, c.text);
  EXPECT_EQ(r.timestamp_kind, c.timestamp_kind);
  ASSERT_EQ(r.segments.size(), c.segments.size());
  for (size_t i = 0; i < c.segments.size(); ++i) {
    SCOPED_TRACE(i);
    const SegmentResult& s = r.segments[i];
    EXPECT_EQ(s.text, c.segments[i].text);
    EXPECT_EQ(s.t0_ms, c.segments[i].t0);
    EXPECT_EQ(s.t1_ms, c.segments[i].t1);
    EXPECT_EQ(s.speaker_id, c.segments[i].speaker);
    EXPECT_EQ(s.first_word, 0);
    EXPECT_EQ(s.n_words, 0);
    EXPECT_EQ(s.first_token, 0);
    EXPECT_EQ(s.n_tokens, 0);
  }
  ASSERT_EQ(r.speaker_segments.size(), c.speakers.size());
  for (size_t i = 0; i < c.speakers.size(); ++i) {
    SCOPED_TRACE(i);
    const SpeakerSegmentResult& s = r.speaker_segments[i];
    EXPECT_EQ(s.t0_ms, c.speakers[i].t0);
    EXPECT_EQ(s.t1_ms, c.speakers[i].t1);
    EXPECT_EQ(s.speaker_id, c.speakers[i].speaker);
    EXPECT_TRUE(std::isnan(s.p));
  }
  EXPECT_TRUE(r.words.empty());
  EXPECT_TRUE(r.tokens.empty());
  EXPECT_TRUE(r.language.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, MossTranscript,
    ::testing::Values(
        TranscriptCase{"two_speakers_diarized",
                       kTwoSpeakers,
                       5000,
                       {},
                       {{"Hello there.", 0, 2400, 1}, {"Hi.", 2400, 3100, 2}},
                       {{0, 2400, 1}, {2400, 3100, 2}},
                       "Hello there. Hi.",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        TranscriptCase{"diarize_default",
                       kTwoSpeakers,
                       5000,
                       kDiarizeDefault,
                       {{"Hello there.", 0, 2400, 0}, {"Hi.", 2400, 3100, 0}},
                       {},
                       "Hello there. Hi.",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        TranscriptCase{"diarize_off",
                       kTwoSpeakers,
                       5000,
                       kDiarizeOff,
                       {{"Hello there.", 0, 2400, 0}, {"Hi.", 2400, 3100, 0}},
                       {},
                       "Hello there. Hi.",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        TranscriptCase{"timestamps_none",
                       kTwoSpeakers,
                       5000,
                       kNoTimestamps,
                       {{"Hello there.", 0, 0, 1}, {"Hi.", 0, 0, 2}},
                       {{0, 0, 1}, {0, 0, 2}},
                       "Hello there. Hi.",
                       ZELCOR_TIMESTAMPS_NONE},
        TranscriptCase{"no_params",
                       kTwoSpeakers,
                       5000,
                       kNoParams,
                       {{"Hello there.", 0, 0, 0}, {"Hi.", 0, 0, 0}},
                       {},
                       "Hello there. Hi.",
                       ZELCOR_TIMESTAMPS_NONE},
        // Unknown times: the second turn starts at the first's start, the first ends there.
        TranscriptCase{"tags_without_times",
                       "[S1] a [S2] b",
                       4000,
                       {},
                       {{"a", 0, 0, 1}, {"b", 0, 4000, 2}},
                       {{0, 0, 1}, {0, 4000, 2}},
                       "a b",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        TranscriptCase{"preamble",
                       "note [1.0][S1] x",
                       3000,
                       {},
                       {{"note", 0, 1000, 0}, {"x", 1000, 3000, 1}},
                       {{1000, 3000, 1}},
                       "note x",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        TranscriptCase{"whitespace_only_turn",
                       "[0.0][S1] a[1.0][S2]  \n [2.0][S1] b",
                       3000,
                       {},
                       {{"a", 0, 1000, 1}, {"", 1000, 2000, 2}, {"b", 2000, 3000, 1}},
                       {{0, 1000, 1}, {1000, 2000, 2}, {2000, 3000, 1}},
                       "a b",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        // Two markers before the first tag: the first stays text, the second starts the turn.
        TranscriptCase{"two_markers_before_first_tag",
                       "[1.0][2.0][S1] x",
                       3000,
                       {},
                       {{"[1.0]", 0, 2000, 0}, {"x", 2000, 3000, 1}},
                       {{2000, 3000, 1}},
                       "[1.0] x",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        // Two markers inside a turn: the turn ends at the first, the next starts at the second.
        TranscriptCase{"two_markers_between_turns",
                       "[0.0][S1] a[1.0][2.0][S2] b",
                       3000,
                       {},
                       {{"a", 0, 1000, 1}, {"b", 2000, 3000, 2}},
                       {{0, 1000, 1}, {2000, 3000, 2}},
                       "a b",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        // A marker inside a turn that neither starts a turn nor ends the text stays in its text.
        TranscriptCase{"marker_inside_turn",
                       "[0.0][S1] a [1.5] b[3.0]",
                       5000,
                       {},
                       {{"a [1.5] b", 0, 3000, 1}},
                       {{0, 3000, 1}},
                       "a [1.5] b",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        TranscriptCase{"marker_before_trailing_space",
                       "[0.0][S1] a[3.0] ",
                       5000,
                       {},
                       {{"a[3.0]", 0, 5000, 1}},
                       {{0, 5000, 1}},
                       "a[3.0]",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        // A tag without a time after a turn without an end: it starts at that turn's start.
        TranscriptCase{"unknown_start_after_unknown_end",
                       "[0.0][S1] a[1.5][S2] b [S1] c",
                       4000,
                       {},
                       {{"a", 0, 1500, 1}, {"b", 1500, 1500, 2}, {"c", 1500, 4000, 1}},
                       {{0, 1500, 1}, {1500, 1500, 2}, {1500, 4000, 1}},
                       "a b c",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        TranscriptCase{"tag_after_marker_and_space",
                       "[0.5][S1] a[1.5] [S2] b",
                       4000,
                       {},
                       {{"a[1.5]", 500, 500, 1}, {"b", 500, 4000, 2}},
                       {{500, 500, 1}, {500, 4000, 2}},
                       "a[1.5] b",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        // An end before its start becomes the start.
        TranscriptCase{"end_before_start",
                       "[5.0][S1] a[2.0]",
                       9000,
                       {},
                       {{"a", 5000, 5000, 1}},
                       {{5000, 5000, 1}},
                       "a",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        TranscriptCase{"last_turn_past_audio",
                       "[5.0][S1] a",
                       3000,
                       {},
                       {{"a", 5000, 5000, 1}},
                       {{5000, 5000, 1}},
                       "a",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        TranscriptCase{"overflowing_marker_is_text",
                       "[99999999999999999999][S1] x",
                       3000,
                       {},
                       {{"[99999999999999999999]", 0, 0, 0}, {"x", 0, 3000, 1}},
                       {{0, 3000, 1}},
                       "[99999999999999999999] x",
                       ZELCOR_TIMESTAMPS_SEGMENT},
        // Without a speaker tag the whole text is one segment over the audio, whatever was asked.
        TranscriptCase{"no_tags",
                       "hello [1.0] world",
                       2500,
                       {},
                       {{"hello [1.0] world", 0, 2500, 0}},
                       {},
                       "hello [1.0] world",
                       ZELCOR_TIMESTAMPS_NONE},
        TranscriptCase{"speaker_zero_is_text",
                       "[0.0][S0] x",
                       2500,
                       {},
                       {{"[0.0][S0] x", 0, 2500, 0}},
                       {},
                       "[0.0][S0] x",
                       ZELCOR_TIMESTAMPS_NONE},
        TranscriptCase{"speaker_too_large_is_text",
                       "[S2147483648] x",
                       2500,
                       {},
                       {{"[S2147483648] x", 0, 2500, 0}},
                       {},
                       "[S2147483648] x",
                       ZELCOR_TIMESTAMPS_NONE},
        TranscriptCase{"unclosed_tag_is_text",
                       "[S1 x",
                       2500,
                       {},
                       {{"[S1 x", 0, 2500, 0}},
                       {},
                       "[S1 x",
                       ZELCOR_TIMESTAMPS_NONE},
        TranscriptCase{"no_tags_no_params",
                       "  plain  ",
                       2500,
                       kNoParams,
                       {{"  plain  ", 0, 2500, 0}},
                       {},
                       "  plain  ",
                       ZELCOR_TIMESTAMPS_NONE},
        TranscriptCase{"empty", "", 0, {}, {{"", 0, 0, 0}}, {}, "", ZELCOR_TIMESTAMPS_NONE}),
    [](const auto& info) { return std::string(info.param.name); });

// The session's result takes the same fields; its words, tokens and language stay untouched.
TEST(MossTranscript, WritesTheSessionResult) {
  zelcor_session session;
  session.language = "en";
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  params.diarize = ZELCOR_TOGGLE_ON;
  params.timestamps = ZELCOR_TIMESTAMPS_SEGMENT;
  write_result(session, &params, kTwoSpeakers, 5000);
  EXPECT_EQ(session.raw_text, kTwoSpeakers);
  EXPECT_EQ(session.full_text, "Hello there. Hi.");
  EXPECT_EQ(session.timestamp_kind, ZELCOR_TIMESTAMPS_SEGMENT);
  ASSERT_EQ(session.segments.size(), 2u);
  EXPECT_EQ(session.segments[1].t1_ms, 3100);
  ASSERT_EQ(session.speaker_segments.size(), 2u);
  EXPECT_EQ(session.speaker_segments[1].speaker_id, 2);
  EXPECT_TRUE(session.words.empty());
  EXPECT_TRUE(session.tokens.empty());
  EXPECT_EQ(session.language, "en");

  write_result(session, &params, "no tags", 700);
  EXPECT_EQ(session.full_text, "no tags");
  EXPECT_EQ(session.timestamp_kind, ZELCOR_TIMESTAMPS_NONE);
  ASSERT_EQ(session.segments.size(), 1u);
  EXPECT_EQ(session.segments[0].t1_ms, 700);
  EXPECT_TRUE(session.speaker_segments.empty());
}

TEST(MossTranscript, ReturnedTimestampKindFollowsTheRequest) {
  zelcor_run_params params;
  zelcor_run_params_init(&params);
  EXPECT_EQ(returned_timestamp_kind(nullptr), ZELCOR_TIMESTAMPS_NONE);
  for (int32_t asked :
       {ZELCOR_TIMESTAMPS_AUTO, ZELCOR_TIMESTAMPS_SEGMENT, ZELCOR_TIMESTAMPS_WORD, ZELCOR_TIMESTAMPS_TOKEN}) {
    params.timestamps = asked;
    EXPECT_EQ(returned_timestamp_kind(&params), ZELCOR_TIMESTAMPS_SEGMENT) << asked;
  }
  params.timestamps = ZELCOR_TIMESTAMPS_NONE;
  EXPECT_EQ(returned_timestamp_kind(&params), ZELCOR_TIMESTAMPS_NONE);
}

}  // namespace
}  // namespace zelcor::moss::test
