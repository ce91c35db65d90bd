#include "audio/vad/create_vad.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "audio/vad/frame_counts.h"
#include "core/log_capture.h"
#include "vad_test_support.h"

namespace quorvel::audio {
namespace {

namespace fs = std::filesystem;
namespace qlog = core::log;

TEST(FrameCounts, DurationsRoundUpToWholeFrames) {
  struct Case {
    std::size_t ms, frame_samples, frames;
  };
  for (const Case c : {Case{450, 480, 15}, Case{60, 480, 2}, Case{1650, 480, 55}, Case{450, 256, 29},
                       Case{60, 256, 4}, Case{1650, 256, 104}, Case{30, 480, 1}, Case{31, 480, 2},
                       Case{0, 480, 0}, Case{16, 256, 1}, Case{17, 256, 2}}) {
    EXPECT_EQ(frames_for_duration(c.ms, c.frame_samples), c.frames) << c.ms << " ms, " << c.frame_samples;
  }
}

TEST(CreateVad, BuildsEachBackEndWithItsFrameCounts) {
  struct Case {
    VadBackend backend;
    std::size_t frame_samples, hangover, long_hangover;
    std::string log;
  };
  const std::vector<Case> cases{
      {VadBackend::Silero, 480, 15, 55, "Initialized Silero VAD backend (480 samples/frame)"},
      {VadBackend::Earshot, 256, 29, 104, "Initialized Earshot VAD backend (256 samples/frame)"},
  };
  const auto app = testing::app_with_resources(testing::resource_dir());
  for (const auto& c : cases) {
    auto capture = std::make_shared<qlog::CapturingSink>();
    qlog::ScopedSink attached(capture);
    auto created = create_vad(c.backend, app);
    ASSERT_TRUE(created.ok()) << created.error().message;
    EXPECT_EQ(created.value().frame_samples, c.frame_samples);
    EXPECT_EQ(created.value().hangover_frames, c.hangover);
    EXPECT_EQ(created.value().long_hangover_frames, c.long_hangover);
    ASSERT_TRUE(created.value().detector);
    EXPECT_EQ(created.value().detector->frame_samples(), c.frame_samples);
    // The smoothing stage wraps the back end and starts empty.
    EXPECT_EQ(created.value().detector->speech_state(), SmoothingState{});
    const std::vector<qlog::CapturedRecord> expected{
        {"quorvel_lib::managers::audio", qlog::Level::Info, c.log}};
    EXPECT_EQ(capture->records(), expected);
  }
}

TEST(CreateVad, WrongFrameSizesComeBackThroughTheSmoothingStage) {
  const auto app = testing::app_with_resources(testing::resource_dir());
  auto silero = create_vad(VadBackend::Silero, app);
  ASSERT_TRUE(silero.ok()) << silero.error().message;
  auto kept = silero.value().detector->push_frame(std::vector<float>(479, 0.0f));
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().message, "expected 480 samples, got 479");

  auto earshot = create_vad(VadBackend::Earshot, app);
  ASSERT_TRUE(earshot.ok()) << earshot.error().message;
  kept = earshot.value().detector->push_frame(std::vector<float>(480, 0.0f));
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().message, "expected 256 samples, got 480");
}

TEST(CreateVad, UnresolvedResourceFolderIsReported) {
  const auto app = core::AppHandle::create();
  for (auto backend : {VadBackend::Silero, VadBackend::Earshot}) {
    auto created = create_vad(backend, app);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().message, "Failed to resolve VAD path: resource directory is not configured");
  }
}

TEST(CreateVad, CorruptModelFileNamesTheBackEndAndTheSessionError) {
  // Each back end finds its own model file under models/; here one of the two is corrupt.
  testing::TempDir dir;
  fs::create_directories(dir.path() / "models");
  const auto real_models = testing::resource_dir() / "models";
  const auto app = testing::app_with_resources(dir.path());
  struct Case {
    VadBackend backend;
    std::string corrupt, intact, prefix;
  };
  for (const Case& c : {Case{VadBackend::Silero, "silero_vad_v4.onnx", "silero_vad_v5.onnx",
                             "Failed to create SileroVad: Failed to create VAD: "},
                        Case{VadBackend::Earshot, "silero_vad_v5.onnx", "silero_vad_v4.onnx",
                             "Failed to create EarshotVad: Failed to create VAD: "}}) {
    std::ofstream(dir.path() / "models" / c.corrupt) << "definitely not a model";
    fs::copy_file(real_models / c.intact, dir.path() / "models" / c.intact,
                  fs::copy_options::overwrite_existing);
    auto created = create_vad(c.backend, app);
    ASSERT_FALSE(created.ok());
    EXPECT_TRUE(created.error().message.starts_with(c.prefix)) << created.error().message;
    EXPECT_GT(created.error().message.size(), c.prefix.size());
  }
}

}  // namespace
}  // namespace quorvel::audio
