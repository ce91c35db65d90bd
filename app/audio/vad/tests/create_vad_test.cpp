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

ResourcePathResolver build_resources(std::vector<std::string>* asked = nullptr) {
  return [asked](std::string_view relative) -> VadResult<fs::path> {
    if (asked) asked->emplace_back(relative);
    return testing::resource_dir().parent_path() / relative;
  };
}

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
    std::string resource;
    std::size_t frame_samples, hangover, long_hangover;
    std::string log;
  };
  const std::vector<Case> cases{
      {VadBackend::Silero, "resources/models/silero_vad_v4.onnx", 480, 15, 55,
       "Initialized Silero VAD backend (480 samples/frame)"},
      {VadBackend::Earshot, "resources/models/silero_vad_v5.onnx", 256, 29, 104,
       "Initialized Earshot VAD backend (256 samples/frame)"},
  };
  for (const auto& c : cases) {
    auto capture = std::make_shared<qlog::CapturingSink>();
    qlog::ScopedSink attached(capture);
    std::vector<std::string> asked;
    auto created = create_vad(c.backend, build_resources(&asked));
    ASSERT_TRUE(created.ok()) << created.error().message;
    EXPECT_EQ(asked, std::vector<std::string>{c.resource});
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
  auto silero = create_vad(VadBackend::Silero, build_resources());
  ASSERT_TRUE(silero.ok()) << silero.error().message;
  auto kept = silero.value().detector->push_frame(std::vector<float>(479, 0.0f));
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().message, "expected 480 samples, got 479");

  auto earshot = create_vad(VadBackend::Earshot, build_resources());
  ASSERT_TRUE(earshot.ok()) << earshot.error().message;
  kept = earshot.value().detector->push_frame(std::vector<float>(480, 0.0f));
  ASSERT_FALSE(kept.ok());
  EXPECT_EQ(kept.error().message, "expected 256 samples, got 480");
}

TEST(CreateVad, UnresolvedResourceIsReported) {
  const ResourcePathResolver unresolved = [](std::string_view relative) -> VadResult<fs::path> {
    return VadError{"no resource named " + std::string(relative)};
  };
  for (auto backend : {VadBackend::Silero, VadBackend::Earshot}) {
    auto created = create_vad(backend, unresolved);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().message,
              std::string("Failed to resolve VAD path: no resource named ") +
                  (backend == VadBackend::Silero ? "resources/models/silero_vad_v4.onnx"
                                                 : "resources/models/silero_vad_v5.onnx"));
  }
}

TEST(CreateVad, CorruptModelFileNamesTheBackEndAndTheSessionError) {
  testing::TempDir dir;
  const fs::path corrupt = dir.path() / "corrupt.onnx";
  std::ofstream(corrupt) << "definitely not a model";
  const ResourcePathResolver to_corrupt = [&](std::string_view) -> VadResult<fs::path> { return corrupt; };
  struct Case {
    VadBackend backend;
    std::string prefix;
  };
  for (const Case& c : {Case{VadBackend::Silero, "Failed to create SileroVad: Failed to create VAD: "},
                        Case{VadBackend::Earshot, "Failed to create EarshotVad: Failed to create VAD: "}}) {
    auto created = create_vad(c.backend, to_corrupt);
    ASSERT_FALSE(created.ok());
    EXPECT_TRUE(created.error().message.starts_with(c.prefix)) << created.error().message;
    EXPECT_GT(created.error().message.size(), c.prefix.size());
  }
}

}  // namespace
}  // namespace quorvel::audio
