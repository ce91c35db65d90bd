// The result of a decoded text: word tags, speaker turns, the plain segment, and the generation budget.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "granite_speech_test_support.h"
#include "models/granite_speech/granite_speech_result.h"
#include "models/granite_speech/granite_speech_run.h"

namespace zelcor::granite::test {
namespace {

using fixture::GraniteSpeechFixtureSpec;
using fixture::make_granite_speech_fixture;

struct Word {
  std::string text;
  int64_t t0, t1;
  bool operator==(const Word&) const = default;
};

struct WordCase {
  const char* text;
  int64_t audio_ms;
  const char* joined;
  std::vector<Word> words;
};

TEST(GraniteSpeechResult, WordTagTable) {
  const WordCase cases[] = {
      {"hello [T:45] world [T:82]", 2000, "hello world", {{"hello", 0, 450}, {"world", 450, 820}}},
      {"a [T:950] b [T:30]", 20000, "a b", {{"a", 0, 9500}, {"b", 9500, 10300}}},
      {"a [T: 12 ] _ [T:20] b", 100, "a b", {{"a", 0, 120}, {"b", 200, 200}}},
      {"a [T:10] tail", 5000, "a tail", {{"a", 0, 100}, {"tail", 100, 5000}}},
      {"no tags here", 700, "", {}},
      {"x [T:] y [T:5", 300, "", {}},
      {"x [T:99999999999] y [T:7]", 10, "x [T:99999999999] y", {{"x [T:99999999999] y", 0, 70}}},
      {"[T:3][T:4]", 10, "", {}},
  };
  for (const WordCase& c : cases) {
    std::vector<WordResult> words;
    std::vector<SegmentResult> segments;
    EXPECT_EQ(parse_word_timestamps(c.text, c.audio_ms, words, segments), c.joined) << c.text;
    std::vector<Word> got;
    for (const WordResult& w : words) got.push_back({w.text, w.t0_ms, w.t1_ms});
    EXPECT_EQ(got, c.words) << c.text;
    if (c.words.empty()) {
      EXPECT_TRUE(segments.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(segments.size(), 1u) << c.text;
    EXPECT_EQ(segments[0].text, c.joined);
    EXPECT_EQ(segments[0].t0_ms, c.words.front().t0);
    EXPECT_EQ(segments[0].t1_ms, c.words.back().t1);
    EXPECT_EQ(segments[0].n_words, static_cast<int32_t>(c.words.size()));
  }
}

struct Turn {
  std::string text;
  int32_t speaker;
  bool operator==(const Turn&) const = default;
};

struct SpeakerCase {
  const char* text;
  bool found;
  const char* full;
  std::vector<Turn> turns;
  std::vector<int32_t> speakers;
};

TEST(GraniteSpeechResult, SpeakerTurnTable) {
  const SpeakerCase cases[] = {
      {"[Speaker 1]: Hi there [Speaker 2]: Hello",
       true,
       "Hi there Hello",
       {{"Hi there", 1}, {"Hello", 2}},
       {1, 2}},
      {"intro [Speaker 3]:x", true, "intro x", {{"intro", 0}, {"x", 3}}, {3}},
      {"[Speaker 0] is no tag", false, "", {}, {}},
      {"[Speaker 99999999999]: too big", false, "", {}, {}},
      {"[Speaker 2] [Speaker 1]: a", true, "a", {{"", 2}, {"a", 1}}, {2, 1}},
      {"plain", false, "", {}, {}},
  };
  for (const SpeakerCase& c : cases) {
    std::vector<SegmentResult> segments(1);
    std::vector<SpeakerSegmentResult> speakers;
    std::string full = "untouched";
    EXPECT_EQ(parse_speaker_turns(c.text, segments, speakers, full), c.found) << c.text;
    if (!c.found) {
      EXPECT_EQ(full, "untouched") << c.text;
      EXPECT_EQ(segments.size(), 1u) << c.text;
      continue;
    }
    EXPECT_EQ(full, c.full) << c.text;
    std::vector<Turn> got;
    for (const SegmentResult& s : segments) got.push_back({s.text, s.speaker_id});
    EXPECT_EQ(got, c.turns) << c.text;
    std::vector<int32_t> ids;
    for (const SpeakerSegmentResult& s : speakers) {
      ids.push_back(s.speaker_id);
      EXPECT_TRUE(std::isnan(s.p));
    }
    EXPECT_EQ(ids, c.speakers) << c.text;
  }
}

TEST(GraniteSpeechResult, TheTranscriptFollowsTheRequest) {
  GraniteSpeechFixtureSpec spec;
  spec.capabilities = {{"word_timestamps", true}, {"speaker_diarization", true}};
  LoadedGranite m(make_granite_speech_fixture(spec).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_run_params p;
  zelcor_run_params_init(&p);
  p.timestamps = 3;
  GraniteTranscript t = assemble_transcript(m.model(), &p, "hello [T:45] world [T:82]", 2000);
  EXPECT_EQ(t.timestamp_kind, ZELCOR_TIMESTAMPS_WORD);
  EXPECT_EQ(t.full_text, "hello world");
  EXPECT_EQ(t.raw_text, "hello [T:45] world [T:82]");

  t = assemble_transcript(m.model(), &p, "hello world", 2000);
  EXPECT_EQ(t.timestamp_kind, ZELCOR_TIMESTAMPS_NONE) << "no tag: the plain segment";
  ASSERT_EQ(t.segments.size(), 1u);
  EXPECT_EQ(t.segments[0].t1_ms, 2000);
  EXPECT_TRUE(t.words.empty());

  p.timestamps = 0;
  p.diarize = 2;
  t = assemble_transcript(m.model(), &p, "[Speaker 1]: Hi there [Speaker 2]: Hello", 2000);
  EXPECT_EQ(t.full_text, "Hi there Hello");
  EXPECT_EQ(t.segments.size(), 2u);
  EXPECT_EQ(t.speaker_segments.size(), 2u);
  EXPECT_EQ(t.timestamp_kind, ZELCOR_TIMESTAMPS_NONE);

  p.diarize = 0;
  t = assemble_transcript(m.model(), &p, "[Speaker 1]: Hi", 900);
  EXPECT_EQ(t.full_text, "[Speaker 1]: Hi");
  EXPECT_TRUE(t.speaker_segments.empty());
}

TEST(GraniteSpeechResult, GenerationBudgetTable) {
  GraniteSpeechFixtureSpec spec;
  spec.capabilities = {{"word_timestamps", true}};
  LoadedGranite m(make_granite_speech_fixture(spec).file);
  ASSERT_EQ(m.load_status, ZELCOR_OK);
  zelcor_run_params words;
  zelcor_run_params_init(&words);
  words.timestamps = 3;
  zelcor_run_params translate = words;
  translate.task = 1;
  // 100 ms per audio token: 1.2 tokens each.
  EXPECT_EQ(generation_budget(m.model(), nullptr, 0), 0);
  EXPECT_EQ(generation_budget(m.model(), nullptr, 30), 36);
  EXPECT_EQ(generation_budget(m.model(), nullptr, 31), 37);
  EXPECT_EQ(generation_budget(m.model(), &words, 30), 108);
  EXPECT_EQ(generation_budget(m.model(), &translate, 30), 36);
}

}  // namespace
}  // namespace zelcor::granite::test
