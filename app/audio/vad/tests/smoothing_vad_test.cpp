#include "audio/vad/smoothing_vad.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <numeric>
#include <set>
#include <vector>

#include "audio/vad/frame_classifier.h"

namespace quorvel::audio {
namespace {

constexpr std::size_t kClassifierFrame = 480;
constexpr std::size_t kPrefill = 15, kHangover = 15, kOnset = 2;

// Frames carry their own index in every sample; the scripted back end decides on that index.
std::vector<float> frame_numbered(int index) { return std::vector<float>(kClassifierFrame, static_cast<float>(index)); }

class ScriptedClassifier final : public FrameClassifier {
 public:
  std::function<bool(int)> speech = [](int) { return false; };
  std::set<int> failing;
  int resets = 0;

  std::size_t frame_samples() const override { return kClassifierFrame; }
  VadResult<bool> is_voice(std::span<const float> frame) override {
    const int index = static_cast<int>(frame[0]);
    if (failing.count(index)) return VadError{"inner failure"};
    return speech(index);
  }
  void reset() override { ++resets; }
};

class SmoothingVadTest : public ::testing::Test {
 protected:
  SmoothingVadTest() {
    auto inner = std::make_unique<ScriptedClassifier>();
    script_ = inner.get();
    vad_ = std::make_unique<SmoothingVad>(std::move(inner), kPrefill, kHangover, kOnset);
  }

  // Pushes frame `index` and returns the indexes of the frames that came back, in order.
  std::vector<int> push(int index) {
    const auto frame = frame_numbered(index);
    auto kept = vad_->push_frame(frame);
    EXPECT_TRUE(kept.ok()) << "frame " << index << ": " << kept.error().message;
    std::vector<int> returned;
    if (!kept.ok() || !kept.value()) return returned;
    const auto samples = *kept.value();
    EXPECT_EQ(samples.size() % kClassifierFrame, 0u);
    for (std::size_t i = 0; i < samples.size(); i += kClassifierFrame) returned.push_back(static_cast<int>(samples[i]));
    return returned;
  }

  // Pushes frames [first, last] and returns the indexes of every frame that came back.
  std::vector<int> push_range(int first, int last) {
    std::vector<int> all;
    for (int i = first; i <= last; ++i) {
      const auto returned = push(i);
      all.insert(all.end(), returned.begin(), returned.end());
    }
    return all;
  }

  SmoothingState state() const { return *vad_->speech_state(); }

  ScriptedClassifier* script_;
  std::unique_ptr<SmoothingVad> vad_;
};

std::vector<int> indexes(int first, int last) {
  std::vector<int> v(static_cast<std::size_t>(last - first + 1));
  std::iota(v.begin(), v.end(), first);
  return v;
}

TEST_F(SmoothingVadTest, OnsetReturnsThePrefillFramesWithTheOnsetFrame) {
  script_->speech = [](int i) { return i >= 20; };
  EXPECT_TRUE(push_range(0, 19).empty());
  EXPECT_TRUE(push(20).empty());
  EXPECT_EQ(state().onset_counter, 1u);
  EXPECT_FALSE(state().in_speech);

  const auto frame = frame_numbered(21);
  auto kept = vad_->push_frame(frame);
  ASSERT_TRUE(kept.ok() && kept.value());
  EXPECT_EQ(kept.value()->size(), 16 * kClassifierFrame);  // 480 ms
  EXPECT_NE(kept.value()->data(), frame.data());
  EXPECT_EQ(state(), (SmoothingState{0, 0, 0, kHangover, true}));

  // Inside the segment each frame comes back as the caller's own frame.
  const auto next = frame_numbered(22);
  kept = vad_->push_frame(next);
  ASSERT_TRUE(kept.ok() && kept.value());
  EXPECT_EQ(kept.value()->data(), next.data());
  EXPECT_EQ(kept.value()->size(), kClassifierFrame);
}

TEST_F(SmoothingVadTest, OnsetCarriesTheWholeRingInOrder) {
  script_->speech = [](int i) { return i >= 20; };
  push_range(0, 20);
  EXPECT_EQ(push(21), indexes(6, 21));
}

TEST_F(SmoothingVadTest, HangoverReturnsExactlyHangoverFramesThenCloses) {
  script_->speech = [](int i) { return i >= 20 && i < 30; };
  push_range(0, 29);
  for (int i = 30; i < 45; ++i) {
    EXPECT_EQ(push(i), std::vector<int>{i});
    EXPECT_EQ(state().hangover_counter, static_cast<std::size_t>(44 - i));
  }
  EXPECT_TRUE(push(45).empty());
  EXPECT_FALSE(state().in_speech);
  EXPECT_TRUE(push_range(46, 80).empty());
}

TEST_F(SmoothingVadTest, SpeechInsideTheHangoverReloadsIt) {
  script_->speech = [](int i) { return (i >= 20 && i < 30) || i == 40; };
  push_range(0, 39);
  EXPECT_EQ(state().hangover_counter, 5u);
  EXPECT_EQ(push(40), std::vector<int>{40});
  EXPECT_EQ(state().hangover_counter, kHangover);
  EXPECT_EQ(push_range(41, 60), indexes(41, 55));
}

TEST_F(SmoothingVadTest, LoneOrInterleavedSpeechFramesNeverOpenASegment) {
  const std::vector<std::function<bool(int)>> scripts{
      [](int i) { return i == 30; },
      [](int i) { return i % 2 == 0; },
      [](int i) { return i % 3 == 0; },
  };
  for (const auto& script : scripts) {
    vad_->reset();
    script_->speech = script;
    EXPECT_TRUE(push_range(0, 100).empty());
    EXPECT_FALSE(state().in_speech);
  }
}

TEST_F(SmoothingVadTest, ReopeningSoonAfterACloseReturnsHangoverFramesAgain) {
  script_->speech = [](int i) { return (i >= 20 && i < 30) || i >= 50; };
  const auto first_segment = push_range(0, 49);
  EXPECT_EQ(first_segment, indexes(6, 44));
  // The ring at frame 51 reaches back to frame 36; frames 36 to 44 were returned in the hangover.
  EXPECT_EQ(push(50), std::vector<int>{});
  EXPECT_EQ(push(51), indexes(36, 51));
}

TEST_F(SmoothingVadTest, ResetMidSegmentClosesItSilently) {
  script_->speech = [](int i) { return i >= 20; };
  push_range(0, 25);
  ASSERT_TRUE(state().in_speech);
  vad_->reset();
  EXPECT_EQ(script_->resets, 1);
  EXPECT_EQ(state(), SmoothingState{});
  // A fresh onset is needed, and the ring holds nothing from before the reset.
  EXPECT_TRUE(push(26).empty());
  EXPECT_EQ(push(27), indexes(26, 27));
}

TEST_F(SmoothingVadTest, InstalledHangoverTakesEffectAndSurvivesResets) {
  script_->speech = [](int i) { return (i >= 20 && i < 30) || (i >= 200 && i < 210); };
  vad_->set_hangover_frames(55);
  vad_->reset();
  EXPECT_EQ(push_range(0, 150), indexes(6, 84));  // 55 frames after the last speech frame 29
  vad_->reset();
  EXPECT_EQ(push_range(180, 300), indexes(186, 264));
}

TEST_F(SmoothingVadTest, SilenceOnlyIsWithheldUpToTheRingSize) {
  struct Case {
    int frames;
    std::size_t withheld;
  };
  for (const Case c : {Case{1, 1}, Case{10, 10}, Case{16, 16}, Case{100, 16}}) {
    vad_->reset();
    EXPECT_TRUE(push_range(0, c.frames - 1).empty());
    EXPECT_EQ(state(), (SmoothingState{c.withheld, 0, 0, 0, false})) << c.frames << " frames";
  }
}

TEST_F(SmoothingVadTest, SpeechStateCountsTheUnreturnedTailAndItsVoicedFrames) {
  script_->speech = [](int i) { return i == 5 || i == 7 || (i >= 20 && i < 30); };
  push_range(0, 8);
  EXPECT_EQ(state(), (SmoothingState{9, 2, 0, 0, false}));
  // After the segment closes, only frames from the closing one on are withheld.
  push_range(9, 47);
  EXPECT_EQ(state(), (SmoothingState{3, 0, 0, 0, false}));
}

TEST_F(SmoothingVadTest, InnerErrorsPassThroughWithoutTouchingTheCounters) {
  script_->speech = [](int i) { return i >= 20; };
  script_->failing = {21, 40};
  push_range(0, 20);
  const auto before_onset = state();
  auto failed = vad_->push_frame(frame_numbered(21));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message, "inner failure");
  EXPECT_EQ(state().onset_counter, before_onset.onset_counter);
  EXPECT_FALSE(state().in_speech);
  // The failed frame stays in the ring and goes out with the onset.
  EXPECT_EQ(push(22), indexes(7, 22));

  script_->speech = [](int i) { return i >= 20 && i < 30; };
  push_range(23, 39);
  const auto in_hangover = state();
  EXPECT_FALSE(vad_->is_voice(frame_numbered(40)).ok());
  EXPECT_EQ(state().hangover_counter, in_hangover.hangover_counter);
  EXPECT_TRUE(state().in_speech);
}

TEST_F(SmoothingVadTest, IsVoiceTellsWhetherPushFrameReturnedSamples) {
  script_->speech = [](int i) { return i >= 20 && i < 22; };
  std::vector<bool> answers;
  for (int i = 18; i < 40; ++i) answers.push_back(vad_->is_voice(frame_numbered(i)).value());
  std::vector<bool> expected(22, false);
  for (int i = 21; i <= 36; ++i) expected[static_cast<std::size_t>(i - 18)] = true;
  EXPECT_EQ(answers, expected);
}

}  // namespace
}  // namespace quorvel::audio
