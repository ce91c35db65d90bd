#include "managers/transcription/run/audio_pieces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace quorvel::managers::transcription {
namespace {

constexpr std::size_t kFrame = 10;

// "V" a voiced frame, "_" a quiet one.
VoicedFrames frames_of(const std::string& pattern) {
  VoicedFrames frames{kFrame, {}};
  for (const char c : pattern) frames.voiced.push_back(c == 'V');
  return frames;
}

TEST(PlanAudioPieces, CutsInTheMiddleOfTheLongestPauseOfTheSecondHalf) {
  struct Case {
    const char* name;
    std::string pattern;
    std::size_t samples;
    std::size_t max_samples;
    std::vector<AudioPiece> expected;
  };
  const std::vector<Case> cases = {
      {"fits", "VVVVVVVVVV", 100, 100, {{0, 100}}},
      {"one pause", "VVVVVVV__VVVVVVVVV", 180, 100, {{0, 80}, {80, 180}}},
      {"the longer of two pauses", "VVVVV__V_VVVVVVV", 160, 100, {{0, 60}, {60, 160}}},
      {"of equal pauses the later", "VVVVV_VV_VVVVV", 140, 100, {{0, 85}, {85, 140}}},
      {"a pause reaching past the span counts inside it", "VVVVVVVV______VVVV", 180, 100, {{0, 90}, {90, 180}}},
      {"a pause before half the span is not used", "VV__VVVVVVV__VVV", 160, 100, {{0, 100}, {100, 160}}},
      {"frames the detector did not judge are voiced", "VVVVV", 150, 100, {{0, 100}, {100, 150}}},
      {"several pieces, one without a pause in reach", "VVVVVV_VVVVVVVVV_VVVVVVVV_VVVVV", 310, 100,
       {{0, 65}, {65, 165}, {165, 255}, {255, 310}}},
  };
  for (const Case& c : cases) {
    const std::vector<float> samples(c.samples, 0.1f);
    EXPECT_EQ(plan_audio_pieces(samples, c.max_samples, frames_of(c.pattern)), c.expected) << c.name;
  }
}

TEST(PlanAudioPieces, ARangeIsCutByTheFramesOfTheWholeRecording) {
  const std::vector<float> samples(180, 0.1f);
  const std::vector<AudioPiece> expected = {{20, 80}, {80, 180}};
  EXPECT_EQ(plan_audio_pieces(samples, {20, 180}, 100, frames_of("VVVVVVV__VVVVVVVVV")), expected);
  EXPECT_EQ(plan_audio_pieces(samples, {20, 120}, 100, frames_of("VVVVVVV__VVVVVVVVV")),
            (std::vector<AudioPiece>{{20, 120}}));
}

TEST(PlanAudioPieces, WithoutAPauseOrADetectorCutsAtTheQuietestWindow) {
  // Loud everywhere but one 30 ms window inside the allowed span.
  std::vector<float> samples(4800, 0.5f);
  for (std::size_t i = 1980; i < 2460; ++i) samples[i] = 0.01f;
  const std::vector<AudioPiece> expected = {{0, 2220}, {2220, 4800}};
  EXPECT_EQ(plan_audio_pieces(samples, 3000, std::nullopt), expected);
  VoicedFrames all_voiced{480, std::vector<bool>(10, true)};
  EXPECT_EQ(plan_audio_pieces(samples, 3000, all_voiced), expected);
}

TEST(PlanAudioPieces, PiecesCoverTheRecordingInOrderAndNeverExceedTheLimit) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    const std::size_t frames = 20 + random() % 400;
    VoicedFrames verdicts{kFrame, {}};
    for (std::size_t k = 0; k < frames; ++k) verdicts.voiced.push_back(random() % 4 != 0);
    const std::vector<float> samples(frames * kFrame + random() % kFrame, 0.2f);
    const std::size_t max_samples = 2 + random() % 300;
    const std::vector<AudioPiece> pieces = plan_audio_pieces(samples, max_samples, verdicts);
    ASSERT_FALSE(pieces.empty());
    EXPECT_EQ(pieces.front().begin, 0u);
    EXPECT_EQ(pieces.back().end, samples.size());
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      EXPECT_LT(pieces[i].begin, pieces[i].end) << "round " << round << " piece " << i;
      EXPECT_LE(pieces[i].end - pieces[i].begin, max_samples) << "round " << round << " piece " << i;
      if (i > 0) {
        EXPECT_EQ(pieces[i].begin, pieces[i - 1].end) << "round " << round << " piece " << i;
      }
    }
  }
}

TEST(MaxPieceSamples, StaysBelowTheLimitAndNoLimitGivesNone) {
  EXPECT_EQ(max_piece_samples(0), std::nullopt);
  EXPECT_EQ(max_piece_samples(-1), std::nullopt);
  EXPECT_EQ(max_piece_samples(std::numeric_limits<std::int64_t>::min()), std::nullopt);
  // An engine rounds a run up to whole frames: here an 80 ms encoder step after a 25 ms window,
  // coarser than any model's.
  constexpr std::size_t kRounding = 1280 + 400;
  std::optional<std::size_t> shorter_limit;
  for (const std::int64_t ms : {std::int64_t{1}, std::int64_t{2}, std::int64_t{999}, std::int64_t{5'000},
                                std::int64_t{25'000}, std::int64_t{30'000}, std::int64_t{60'000},
                                std::int64_t{600'000}, std::int64_t{86'400'000}}) {
    SCOPED_TRACE(ms);
    const std::optional<std::size_t> longest = max_piece_samples(ms);
    ASSERT_TRUE(longest);
    const auto limit = static_cast<std::size_t>(ms) * 16;
    EXPECT_GE(*longest, 1u);
    EXPECT_LT(*longest, limit) << "a piece at the limit is refused once the engine rounds it up";
    if (ms >= 5'000) {
      EXPECT_LE(*longest + kRounding, limit);
      EXPECT_GE(*longest, limit / 10 * 9) << "needlessly short pieces make needless cuts";
    }
    if (shorter_limit) {
      EXPECT_GE(*longest, *shorter_limit);
    }
    shorter_limit = longest;
  }
  // A limit no recording reaches does not overflow into a short piece.
  const std::optional<std::size_t> unreachable = max_piece_samples(std::numeric_limits<std::int64_t>::max());
  ASSERT_TRUE(unreachable);
  EXPECT_GE(*unreachable, *shorter_limit);
}

TEST(JoinPieceTexts, JoinsTrimmedTextsWithSpacesExceptBetweenUnspacedScripts) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"hello world", " next part "}, "hello world next part"},
      {{"", "a", "  ", "b"}, "a b"},
      {{"你好", "世界"}, "你好世界"},
      {{"你好", "world"}, "你好 world"},
      {{"こんにちは。", "元気"}, "こんにちは。元気"},
      {{"안녕", "하세요"}, "안녕 하세요"},
      {{}, ""},
  };
  for (const auto& [texts, expected] : cases) EXPECT_EQ(join_piece_texts(texts), expected) << expected;
}

}  // namespace
}  // namespace quorvel::managers::transcription
