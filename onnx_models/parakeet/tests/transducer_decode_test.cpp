#include "parakeet/transducer_decode.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace quorvel::onnx {
namespace {

constexpr std::int32_t kBlank = 0;
constexpr std::size_t kTransducerVocab = 4;

// A joint whose choice is scripted by (frame, number of adopted states); it records every step.
class ScriptedJoint final : public JointNetwork {
 public:
  struct Step {
    std::size_t frame;
    std::int32_t target;
    int adopted;
    bool operator==(const Step&) const = default;
  };
  explicit ScriptedJoint(std::function<std::int32_t(std::size_t frame, int adopted)> choose)
      : choose_(std::move(choose)) {}

  WrapResult<std::vector<float>> score(std::size_t frame, std::int32_t target) override {
    steps.push_back({frame, target, adopted});
    std::vector<float> scores(kTransducerVocab + 2, 0.0f);
    scores[static_cast<std::size_t>(choose_(frame, adopted))] = 1.0f;
    // Duration scores past the vocabulary are larger than any token score.
    scores[kTransducerVocab] = 9.0f;
    scores[kTransducerVocab + 1] = 9.0f;
    return scores;
  }
  void accept_states() override { ++adopted; }

  std::vector<Step> steps;
  int adopted = 0;

 private:
  std::function<std::int32_t(std::size_t, int)> choose_;
};

TEST(TransducerDecode, SilenceCostsOneStepPerFrame) {
  ScriptedJoint joint([](std::size_t, int) { return kBlank; });
  const auto path = transducer_greedy_decode(joint, 5, kBlank, kTransducerVocab);
  ASSERT_TRUE(path.ok());
  EXPECT_TRUE(path.value().ids.empty());
  EXPECT_EQ(joint.steps.size(), 5u);
  EXPECT_EQ(joint.adopted, 0);
}

TEST(TransducerDecode, AJointThatNeverGivesBlankEmitsTenSymbolsPerFrame) {
  ScriptedJoint joint([](std::size_t, int) { return 2; });
  const auto path = transducer_greedy_decode(joint, 2, kBlank, kTransducerVocab);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path.value().ids, std::vector<std::int32_t>(20, 2));
  EXPECT_EQ(path.value().frames, (std::vector<std::size_t>{0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                           1, 1, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(joint.steps.size(), 20u);
}

TEST(TransducerDecode, TargetsStartAtBlankAndRepeatTheLastSymbolAfterABlank) {
  // Frame 0: symbol 3, then blank; frame 1: blank; frame 2: symbol 1, symbol 2, blank.
  ScriptedJoint joint([](std::size_t frame, int adopted) {
    if (frame == 0 && adopted == 0) return 3;
    if (frame == 2 && adopted == 1) return 1;
    if (frame == 2 && adopted == 2) return 2;
    return static_cast<int>(kBlank);
  });
  const auto path = transducer_greedy_decode(joint, 3, kBlank, kTransducerVocab);
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(path.value().ids, (std::vector<std::int32_t>{3, 1, 2}));
  EXPECT_EQ(path.value().frames, (std::vector<std::size_t>{0, 2, 2}));
  using Step = ScriptedJoint::Step;
  EXPECT_EQ(joint.steps, (std::vector<Step>{{0, kBlank, 0}, {0, 3, 1}, {1, 3, 1}, {2, 3, 1}, {2, 1, 2},
                                            {2, 2, 3}}));
}

TEST(TransducerDecode, NoFramesRunsNothing) {
  ScriptedJoint joint([](std::size_t, int) { return 1; });
  ASSERT_TRUE(transducer_greedy_decode(joint, 0, kBlank, kTransducerVocab).ok());
  EXPECT_TRUE(joint.steps.empty());
}

TEST(TransducerDecode, AFailingStepEndsTheDecoding) {
  struct Failing final : JointNetwork {
    WrapResult<std::vector<float>> score(std::size_t, std::int32_t) override {
      return WrapError::inference("Missing output: outputs");
    }
    void accept_states() override {}
  } joint;
  const auto path = transducer_greedy_decode(joint, 3, kBlank, kTransducerVocab);
  ASSERT_FALSE(path.ok());
  EXPECT_EQ(path.error(), WrapError::inference("Missing output: outputs"));
}

TEST(PickToken, TheLastMaximumOfTheUsedScoresWins) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const struct {
    std::vector<float> scores;
    std::size_t vocab_size;
    std::optional<std::int32_t> expected;
  } cases[] = {
      {{0, 1, 1, 0}, 4, 2},
      {{3, 1, 2}, 3, 0},
      {{0, 1, 0, 0, 7, 7, 7, 7, 7}, 4, 1},  // vocab_size + 5 scores: the tail is ignored
      {{nan, 1, 0}, 3, 1},
      {{1, 2}, 5, 1},
      {{}, 4, std::nullopt},
      {{1, 2}, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pick_token(c.scores, c.vocab_size), c.expected) << ::testing::PrintToString(c.scores);
  }
}

}  // namespace
}  // namespace quorvel::onnx
