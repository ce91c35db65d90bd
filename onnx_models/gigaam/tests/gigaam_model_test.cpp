#include "gigaam/gigaam_model.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "core/log_capture.h"
#include "support/temp_folder.h"
#include "testing/graph_writer.h"
#include "testing/refused_loads.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;
using core::log::Level;

const fs::path kWriter = fs::path(QUORVEL_TEST_SOURCE_DIR) / "make_gigaam_models.py";

// Ids 1-3 the pieces of «привет мир», 4 "<unk>"; 5 (one past the last id) the blank; 6 lies
// beyond the vocabulary.
const std::vector<std::string> kVocabulary = {"▁при 1", "вет 2", "▁мир 3", "<unk> 4"};
constexpr const char* kSpokenClasses = "1,5,2,2,5,4,6,3,3";

std::vector<float> speech_like(std::size_t count) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    samples[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1800 * t));
  }
  return samples;
}

class GigaAmTest : public ::testing::Test {
 protected:
  // Queues a graph for the next flush(), which writes every queued graph in one writer run.
  void write_model(const std::string& kind, const fs::path& into = {},
                   const std::string& frame_classes = kSpokenClasses) {
    if (!pending_.empty()) pending_.push_back("--");
    pending_.insert(pending_.end(),
                    {((into.empty() ? folder() : into) / "model.onnx").string(), kind, "7", frame_classes});
  }
  bool flush() {
    if (pending_.empty()) return true;
    const std::string first = pending_.front();
    const std::vector<std::string> rest(pending_.begin() + 1, pending_.end());
    pending_.clear();
    return testing::write_graphs(kWriter, first, rest);
  }
  void write_vocabulary(const std::vector<std::string>& lines, const fs::path& into = {}) {
    std::ofstream file((into.empty() ? folder() : into) / "vocab.txt");
    for (const auto& line : lines) file << line << "\n";
  }
  GigaAMModel load() {
    auto model = GigaAMModel::load(folder());
    if (!model.ok()) ADD_FAILURE() << model.error().display();
    return std::move(model).value();
  }
  const fs::path& folder() const { return folder_.path(); }

  test_support::TempFolder folder_;
  std::vector<std::string> pending_;
};

TEST_F(GigaAmTest, LoadReportsTheFirstMissingOrBrokenPiece) {
  const testing::RefusedFolder cases[] = {
      {"nothing", [](const fs::path&) {}, WrapError::Kind::ModelNotFound, "model not found: {}/model.onnx"},
      {"no vocabulary", [&](const fs::path& at) { write_model("probe", at); }, WrapError::Kind::ModelNotFound,
       "model not found: {}/vocab.txt"},
      {"corrupt network",
       [&](const fs::path& at) {
         std::ofstream(at / "model.int8.onnx") << "not a model";
         write_vocabulary(kVocabulary, at);
       },
       WrapError::Kind::Inference, ""},
      {"unreadable vocabulary",
       [&](const fs::path& at) {
         write_model("probe", at);
         fs::create_directory(at / "vocab.txt");
       },
       WrapError::Kind::Io, "Is a directory"},
      {"damaged vocabulary id",
       [&](const fs::path& at) {
         write_model("probe", at);
         write_vocabulary({"a 0", "b 4000000000"}, at);
       },
       WrapError::Kind::Config, ""},
  };
  testing::expect_refused_loads(
      cases, folder(), [&] { return flush(); }, [](const fs::path& at) { return GigaAMModel::load(at); });
}

TEST_F(GigaAmTest, TheBlankIsTheBlkTokenOrOnePastTheVocabulary) {
  struct Case {
    const char* name;
    std::vector<std::string> vocabulary;
    std::int32_t blank;
    std::size_t size;
  };
  const Case cases[] = {
      {"largest id 33, no <blk>", {"a 0", "b 33"}, 34, 34},
      {"<blk> first", {"<blk> 0", "a 1", "b 2"}, 0, 3},
      {"<blk> last", {"a 0", "b 1", "<blk> 2"}, 2, 3},
  };
  write_model("probe");
  QUORVEL_REQUIRE_GRAPHS(flush());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_vocabulary(c.vocabulary);
    auto capture = std::make_shared<core::log::CapturingSink>();
    core::log::ScopedSink attached(capture);
    const GigaAMModel model = load();
    EXPECT_EQ(model.blank_idx, c.blank);
    EXPECT_EQ(model.vocabulary.texts.size(), c.size);
    EXPECT_TRUE(capture->contains(
        Level::Info, fmt::format("Loaded vocabulary with {} tokens, blank_idx={}", c.size, c.blank)));
  }
}

TEST_F(GigaAmTest, DecodingSkipsUnknownAndOutOfVocabularyIds) {
  write_model("probe");
  write_vocabulary(kVocabulary);
  QUORVEL_REQUIRE_GRAPHS(flush());
  GigaAMModel model = load();
  EXPECT_EQ(model.blank_idx, 5);
  const auto result = model.transcribe(speech_like(16000));
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result.value().text, "привет мир");
  EXPECT_FALSE(result.value().segments.has_value());
}

TEST_F(GigaAmTest, TheNetworkGetsTheMelsByFramesAndTheFrameCount) {
  write_model("probe");
  write_vocabulary(kVocabulary);
  QUORVEL_REQUIRE_GRAPHS(flush());
  GigaAMModel model = load();
  const std::vector<float> samples = speech_like(16000);
  const FeatureMatrix features = model.compute_features(samples).value();
  ASSERT_EQ(features.rows, 99u);
  ASSERT_EQ(features.columns, 64u);
  auto outputs = model.run(features);
  ASSERT_TRUE(outputs.ok()) << outputs.error().display();
  ASSERT_EQ(outputs.value().size(), 3u);
  const Ort::Value& echo = outputs.value()[1];
  EXPECT_EQ(echo.GetTensorTypeAndShapeInfo().GetShape(), (std::vector<std::int64_t>{1, 64, 99}));
  const float* fed = echo.GetTensorData<float>();
  for (std::size_t frame = 0; frame < 99; frame += 7) {
    for (std::size_t mel = 0; mel < 64; mel += 5) {
      EXPECT_EQ(fed[mel * 99 + frame], features.at(frame, mel)) << frame << "," << mel;
    }
  }
  const Ort::Value& lengths = outputs.value()[2];
  EXPECT_EQ(lengths.GetTensorTypeAndShapeInfo().GetShape(), (std::vector<std::int64_t>{1}));
  EXPECT_EQ(lengths.GetTensorData<std::int64_t>()[0], 99);
}

TEST_F(GigaAmTest, LessThanOneWindowGivesNothingWithoutARun) {
  write_model("broken");
  write_vocabulary(kVocabulary);
  QUORVEL_REQUIRE_GRAPHS(flush());
  GigaAMModel model = load();
  const auto short_result = model.transcribe(speech_like(319));
  ASSERT_TRUE(short_result.ok()) << short_result.error().display();
  EXPECT_EQ(short_result.value().text, "");
  const auto run = model.transcribe(speech_like(320));
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().kind, WrapError::Kind::Inference);
  EXPECT_NE(run.error().detail.find("features"), std::string::npos) << run.error().detail;
}

TEST_F(GigaAmTest, ScoresThatAreNotOneBatchOfFramesAreRefused) {
  write_model("probe");
  write_vocabulary(kVocabulary);
  QUORVEL_REQUIRE_GRAPHS(flush());
  const GigaAMModel model = load();
  const std::vector<float> scores(12, 0.0f);
  const std::vector<std::int64_t> shapes[] = {{12}, {2, 3, 2}, {1, 3, 2, 2}};
  for (const auto& shape : shapes) {
    const auto text = model.decode(scores, shape);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error().kind, WrapError::Kind::Inference);
  }
}

}  // namespace
}  // namespace quorvel::onnx
