#include "parakeet/timed_words.h"

#include <gtest/gtest.h>

namespace quorvel::onnx {
namespace {

std::vector<TimedToken> tokens_at(const std::vector<std::string>& texts) {
  std::vector<float> times;
  for (std::size_t i = 0; i < texts.size(); ++i) times.push_back(static_cast<float>(i));
  return timed_tokens(texts, times);
}

std::vector<std::string> word_texts(const std::vector<TimedWord>& words) {
  std::vector<std::string> texts;
  for (const auto& word : words) texts.push_back(word.text);
  return texts;
}

TEST(TimedTokens, EachEndsAtTheNextStartAndTheLastAfterFiftyMilliseconds) {
  const std::vector<std::string> texts = {" a", "b", "  "};
  const std::vector<float> times = {0.96f, 1.04f, 1.2f};
  const auto records = timed_tokens(texts, times);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_FLOAT_EQ(records[0].end, 1.04f);
  EXPECT_FLOAT_EQ(records[1].end, 1.2f);
  EXPECT_FLOAT_EQ(records[2].end, 1.25f);
  EXPECT_FALSE(records[0].blank);
  EXPECT_TRUE(records[2].blank);
  // More texts than times: only those with a time; a missing last time still ends at the next.
  const std::vector<float> two_times = {0.5f, 0.7f};
  const auto shorter = timed_tokens(texts, two_times);
  ASSERT_EQ(shorter.size(), 2u);
  EXPECT_FLOAT_EQ(shorter[1].end, 0.75f);
}

TEST(TimedWords, BuildingStripsOneMarkPerTokenAndTrims) {
  const std::vector<TimedToken> run = {{"\u2581he", 1, 2, false}, {" llo", 2, 3, false}, {"  x ", 3, 4, false}};
  const TimedWord word = build_timed_word(run);
  EXPECT_EQ(word.text, "hello x");
  EXPECT_FLOAT_EQ(word.start, 1);
  EXPECT_FLOAT_EQ(word.end, 4);
  EXPECT_EQ(word.tokens.size(), 3u);
}

TEST(TimedWords, SpaceOrMarkOpensAWordAndBlankTokensBelongToNone) {
  const struct {
    std::vector<std::string> tokens;
    std::vector<std::string> words;
  } cases[] = {
      {{" Hel", "lo", " world", "."}, {"Hello", "world."}},
      {{"\u2581Hel", "lo", "\u2581you"}, {"Hello", "you"}},
      {{"lead", "ing", " word"}, {"leading", "word"}},
      // A white-space token neither opens nor closes a word.
      {{" a", "   ", "b"}, {"ab"}},
      {{"  ", "\u2581"}, {}},
      {{" ", " x"}, {"x"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(word_texts(group_words(tokens_at(c.tokens))), c.words) << ::testing::PrintToString(c.tokens);
  }
}

TEST(SentenceSegments, EndAfterAWordHoldingSentencePunctuation) {
  const struct {
    std::vector<std::string> tokens;
    std::vector<std::string> segments;
  } cases[] = {
      {{" Hello", " world.", " Next"}, {"Hello world.", "Next"}},
      {{" see", " e.g", " this"}, {"see e.g", "this"}},
      {{" Why?", " No!", " Ok"}, {"Why?", "No!", "Ok"}},
      {{" one", " two"}, {"one two"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    const auto words = group_words(tokens_at(c.tokens));
    std::vector<std::string> texts;
    for (const auto& segment : sentence_segments(words)) texts.push_back(segment.text);
    EXPECT_EQ(texts, c.segments) << ::testing::PrintToString(c.tokens);
  }
}

TEST(SentenceSegments, SpanFromTheFirstWordStartToTheLastWordEnd) {
  const std::vector<std::string> texts = {" Hello", " world.", " Next"};
  const std::vector<float> times = {0.32f, 0.48f, 0.96f};
  const auto segments = sentence_segments(group_words(timed_tokens(texts, times)));
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0], (TranscriptionSegment{0.32f, 0.96f, "Hello world."}));
  EXPECT_FLOAT_EQ(segments[1].start, 0.96f);
  EXPECT_FLOAT_EQ(segments[1].end, 1.01f);
}

}  // namespace
}  // namespace quorvel::onnx
