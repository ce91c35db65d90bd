#include "audio/vad/earshot_vad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "audio/vad/silero_v5_predictor.h"
#include "vad_test_support.h"

namespace quorvel::audio {
namespace {

// Yields a set probability and remembers what it was given.
class ScriptedPredictor final : public SpeechPredictor {
 public:
  float probability = 0.0f;
  bool fail = false;
  int predictions = 0;
  int clears = 0;
  const float* last_data = nullptr;
  std::vector<float> last_frame;

  VadResult<float> predict(std::span<const float> frame) override {
    ++predictions;
    last_data = frame.data();
    last_frame.assign(frame.begin(), frame.end());
    if (fail) return VadError{"predictor failure"};
    return probability;
  }
  void clear() override { ++clears; }
};

class EarshotVadTest : public ::testing::Test {
 protected:
  EarshotVadTest() {
    auto predictor = std::make_unique<ScriptedPredictor>();
    predictor_ = predictor.get();
    vad_ = std::make_unique<EarshotVad>(std::move(predictor));
  }

  ScriptedPredictor* predictor_;
  std::unique_ptr<EarshotVad> vad_;
  std::vector<float> frame_ = std::vector<float>(EarshotVad::kFrameSamples, 0.25f);
};

TEST_F(EarshotVadTest, SpeechAtOrAboveTheThreshold) {
  struct Case {
    float probability;
    bool speech;
  };
  for (const Case c : {Case{0.5f, true}, Case{0.4999f, false}, Case{0.0f, false}, Case{1.0f, true}}) {
    predictor_->probability = c.probability;
    auto voice = vad_->is_voice(frame_);
    ASSERT_TRUE(voice.ok());
    EXPECT_EQ(voice.value(), c.speech) << "p = " << c.probability;
  }
}

TEST_F(EarshotVadTest, WrongFrameSizesAreRefusedBeforeThePredictor) {
  for (std::size_t size : {480u, 255u, 257u, 0u}) {
    const std::vector<float> frame(size, 0.1f);
    auto kept = vad_->push_frame(frame);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().message, "expected 256 samples, got " + std::to_string(size));
  }
  EXPECT_EQ(predictor_->predictions, 0);
}

TEST_F(EarshotVadTest, NonFiniteSamplesAreRefusedWithThePredictorUntouched) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  struct Case {
    std::size_t at;
    float value;
  };
  for (const Case c : {Case{0, nan}, Case{100, inf}, Case{255, -inf}}) {
    auto frame = frame_;
    frame[c.at] = c.value;
    auto kept = vad_->push_frame(frame);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().message, "Earshot VAD input contained a non-finite sample");
  }
  EXPECT_EQ(predictor_->predictions, 0);
}

TEST_F(EarshotVadTest, OutOfRangeFramesAreClassifiedOnAClampedCopy) {
  predictor_->probability = 0.9f;
  auto loud = frame_;
  loud[3] = 1.5f;
  loud[7] = -2.0f;
  auto kept = vad_->push_frame(loud);
  ASSERT_TRUE(kept.ok() && kept.value());
  EXPECT_EQ(predictor_->last_frame[3], 1.0f);
  EXPECT_EQ(predictor_->last_frame[7], -1.0f);
  EXPECT_EQ(predictor_->last_frame[0], 0.25f);
  // The caller gets its own unclamped samples back.
  EXPECT_EQ(kept.value()->data(), loud.data());
  EXPECT_EQ((*kept.value())[3], 1.5f);

  // An in-range frame goes to the predictor as it is, edges included.
  auto edges = frame_;
  edges[0] = 1.0f;
  edges[1] = -1.0f;
  ASSERT_TRUE(vad_->push_frame(edges).ok());
  EXPECT_EQ(predictor_->last_data, edges.data());
}

TEST_F(EarshotVadTest, PredictorErrorsPassThroughAndResetClearsIt) {
  predictor_->fail = true;
  auto voice = vad_->is_voice(frame_);
  ASSERT_FALSE(voice.ok());
  EXPECT_EQ(voice.error().message, "predictor failure");
  vad_->reset();
  EXPECT_EQ(predictor_->clears, 1);
}

// The probe model's probability is the first input sample plus the first element of the
// recurrent state, and every run adds 0.5 to that state.
class SileroV5PredictorProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    ASSERT_TRUE(testing::write_probe_models(dir_->path()));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  // A frame holding `at_context` where a window starting 64 samples early would begin two
  // frames later, and `at_start` in its first sample.
  static std::vector<float> frame_with(float at_context, float at_start = 0.0f) {
    std::vector<float> frame(SpeechPredictor::kFrameSamples, 0.0f);
    frame[SpeechPredictor::kFrameSamples - SileroV5Predictor::kContextSamples] = at_context;
    frame[0] = at_start;
    return frame;
  }

  static inline std::unique_ptr<testing::TempDir> dir_;
};

TEST_F(SileroV5PredictorProbeTest, WindowsAdvanceByOneFrameWithContextAndAlternatingStates) {
  auto predictor = SileroV5Predictor::create(dir_->path() / "probe_v5.onnx");
  ASSERT_TRUE(predictor.ok()) << predictor.error().message;
  auto& p = *predictor.value();
  // Each input is the latest 576 samples: 64 of context, the previous frame and this one.
  EXPECT_EQ(p.predict(frame_with(0.25f, 0.75f)).value(), 0.0f);   // zero history, first state 0
  EXPECT_EQ(p.predict(frame_with(0.125f, 0.75f)).value(), 0.0f);  // still zero history, second state 0
  EXPECT_EQ(p.predict(frame_with(0.0f, 0.75f)).value(), 0.75f);   // 0.25 of frame 1, first state 0.5
  EXPECT_EQ(p.predict(frame_with(0.0f, 0.75f)).value(), 0.625f);  // 0.125 of frame 2, second state 0.5
  EXPECT_EQ(p.predict(frame_with(0.0f, 0.75f)).value(), 1.0f);    // 0 of frame 3, first state 1.0
  p.clear();
  EXPECT_EQ(p.predict(frame_with(0.25f, 0.75f)).value(), 0.0f);
  EXPECT_EQ(p.predict(frame_with(0.0f)).value(), 0.0f);
}

TEST_F(SileroV5PredictorProbeTest, FailuresAreReportedNotThrown) {
  auto wrong_inputs = SileroV5Predictor::create(dir_->path() / "probe_v4.onnx");
  ASSERT_TRUE(wrong_inputs.ok()) << wrong_inputs.error().message;
  auto p = wrong_inputs.value()->predict(frame_with(0.5f));
  ASSERT_FALSE(p.ok());
  EXPECT_TRUE(p.error().message.starts_with("Earshot VAD error: ")) << p.error().message;

  auto short_frame = wrong_inputs.value()->predict(std::vector<float>(100, 0.0f));
  ASSERT_FALSE(short_frame.ok());
  EXPECT_EQ(short_frame.error().message, "expected 256 samples, got 100");

  auto missing = SileroV5Predictor::create(dir_->path() / "missing.onnx");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().message.starts_with("Failed to create VAD: ")) << missing.error().message;
}

}  // namespace
}  // namespace quorvel::audio
