#include "audio/vad/silero_vad.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <vector>

#include "vad_test_support.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;

// The probe model's probability is the frame's first sample plus the first element of h,
// and it adds 1 to h on every run.
class SileroVadProbeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<testing::TempDir>();
    ASSERT_TRUE(testing::write_probe_models(dir_->path()));
  }
  static void TearDownTestSuite() { dir_.reset(); }

  static std::unique_ptr<SileroVad> open(const char* name) {
    auto vad = SileroVad::create(dir_->path() / name);
    EXPECT_TRUE(vad.ok()) << vad.error().message;
    return vad.ok() ? std::move(vad).value() : nullptr;
  }

  static std::vector<float> frame_starting_with(float first) {
    std::vector<float> frame(SileroVad::kFrameSamples, 0.0f);
    frame[0] = first;
    return frame;
  }

  static inline std::unique_ptr<testing::TempDir> dir_;
};

TEST_F(SileroVadProbeTest, SpeechOnlyStrictlyAboveTheThreshold) {
  auto vad = open("probe_v4.onnx");
  ASSERT_TRUE(vad);
  struct Case {
    float probability;
    bool speech;
  };
  for (const Case c : {Case{0.3f, false}, Case{0.29f, false}, Case{0.0f, false}, Case{0.3001f, true},
                       Case{0.5f, true}, Case{1.0f, true}}) {
    vad->reset();
    auto voice = vad->is_voice(frame_starting_with(c.probability));
    ASSERT_TRUE(voice.ok()) << voice.error().message;
    EXPECT_EQ(voice.value(), c.speech) << "p = " << c.probability;
  }
}

TEST_F(SileroVadProbeTest, RecurrentStateCarriesOverUntilReset) {
  auto vad = open("probe_v4.onnx");
  ASSERT_TRUE(vad);
  const auto silent = frame_starting_with(0.0f);
  EXPECT_FALSE(vad->is_voice(silent).value());  // h = 0
  EXPECT_TRUE(vad->is_voice(silent).value());   // h = 1 from the previous run
  vad->reset();
  EXPECT_FALSE(vad->is_voice(silent).value());
}

TEST_F(SileroVadProbeTest, PushFrameReturnsTheCallersFrameOrNothing) {
  auto vad = open("probe_v4.onnx");
  ASSERT_TRUE(vad);
  const auto speech = frame_starting_with(0.9f);
  auto kept = vad->push_frame(speech);
  ASSERT_TRUE(kept.ok() && kept.value());
  EXPECT_EQ(kept.value()->data(), speech.data());
  EXPECT_EQ(kept.value()->size(), speech.size());

  vad->reset();
  kept = vad->push_frame(frame_starting_with(0.1f));
  ASSERT_TRUE(kept.ok());
  EXPECT_FALSE(kept.value().has_value());
  EXPECT_FALSE(vad->speech_state().has_value());
}

TEST_F(SileroVadProbeTest, WrongFrameSizesAreRefused) {
  auto vad = open("probe_v4.onnx");
  ASSERT_TRUE(vad);
  for (std::size_t size : {479u, 481u, 0u, 256u}) {
    const std::vector<float> frame(size, 0.5f);
    auto kept = vad->push_frame(frame);
    ASSERT_FALSE(kept.ok());
    EXPECT_EQ(kept.error().message, "expected 480 samples, got " + std::to_string(size));
  }
}

TEST_F(SileroVadProbeTest, RunFailuresAreReportedNotThrown) {
  // Inputs named for the other model generation: onnxruntime refuses the run.
  auto other_inputs = open("probe_v5.onnx");
  ASSERT_TRUE(other_inputs);
  auto voice = other_inputs->is_voice(frame_starting_with(0.9f));
  ASSERT_FALSE(voice.ok());
  EXPECT_TRUE(voice.error().message.starts_with("Silero VAD error: ")) << voice.error().message;
  EXPECT_GT(voice.error().message.size(), std::string("Silero VAD error: ").size());

  // A state output of the wrong size is refused rather than copied.
  auto bad_state = open("probe_v4_bad_state.onnx");
  ASSERT_TRUE(bad_state);
  voice = bad_state->is_voice(frame_starting_with(0.9f));
  ASSERT_FALSE(voice.ok());
  EXPECT_EQ(voice.error().message, "Silero VAD error: unexpected output shape");
}

TEST(SileroVadCreate, UnreadableModelsGiveTheSessionError) {
  testing::TempDir dir;
  std::ofstream(dir.path() / "corrupt.onnx") << "not an onnx model";
  for (const fs::path& model : {dir.path() / "corrupt.onnx", dir.path() / "missing.onnx"}) {
    auto vad = SileroVad::create(model);
    ASSERT_FALSE(vad.ok()) << model;
    EXPECT_TRUE(vad.error().message.starts_with("Failed to create VAD: ")) << vad.error().message;
    EXPECT_GT(vad.error().message.size(), std::string("Failed to create VAD: ").size());
  }
}

}  // namespace
}  // namespace quorvel::audio
