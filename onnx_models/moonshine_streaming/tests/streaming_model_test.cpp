#include "moonshine_streaming/streaming_model.h"

#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "builder/onnx_engine_builder.h"
#include "core/log_capture.h"
#include "support/temp_folder.h"
#include "testing/graph_writer.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;

const fs::path kWriter = fs::path(QUORVEL_TEST_SOURCE_DIR) / "make_streaming_models.py";
constexpr std::int64_t kEos = 5;
constexpr int kVocabSize = 2048;

// Columns of the frontend's feature frame that the decoder reads out, newest frame first.
enum Column { kChunkLength = 0, kSampleLen = 1, kFrameCount = 2, kBufferCheck = 3 };

constexpr std::string_view kConfig = R"({"encoder_dim": 4, "decoder_dim": 4, "depth": 2, "nheads": 1,
  "head_dim": 4, "vocab_size": 2048, "bos_id": 0, "eos_id": 5, "d_model_frontend": 3, "c1": 2})";

// Tokens: "<s>", "▁hello", "▁world", "<", "<>", "", "<unk>".
std::string tokenizer_bin() {
  std::string bytes;
  for (const std::string token : {"<s>", "\u2581hello", "\u2581world", "<", "<>", "", "<unk>"}) {
    bytes.push_back(static_cast<char>(token.size()));
    bytes += token;
  }
  return bytes;
}

class StreamingFolder {
 public:
  explicit StreamingFolder(Column column, std::vector<std::string> variants = {}) {
    std::ofstream(folder_.path() / "streaming_config.json") << kConfig;
    std::ofstream(folder_.path() / "tokenizer.bin", std::ios::binary) << tokenizer_bin();
    std::vector<std::string> arguments = {std::to_string(column), std::to_string(kEos), std::to_string(kVocabSize)};
    arguments.insert(arguments.end(), variants.begin(), variants.end());
    written_ = testing::write_graphs(kWriter, folder_.path(), arguments);
  }
  bool written() const { return written_; }
  const fs::path& path() const { return folder_.path(); }

 private:
  test_support::TempFolder folder_;
  bool written_ = false;
};

MoonshineStreamingModel load(const StreamingFolder& folder) {
  auto model = MoonshineStreamingModel::load(folder.path());
  if (!model) ADD_FAILURE() << model.error().display();
  return std::move(model).value();
}

std::vector<std::int64_t> repeated(std::int64_t id, std::size_t count) { return std::vector<std::int64_t>(count, id); }

TEST(MoonshineStreamingModel, ChunksStateAndBudget) {
  std::vector<std::int64_t> seventy_seconds;
  for (std::int64_t frame = 874; frame > 874 - 448; --frame) seventy_seconds.push_back(frame);
  std::vector<std::int64_t> one_second = {640};  // twelve chunks of 1,280, then 640
  one_second.resize(7, 1280);
  const struct {
    const char* name;
    Column column;
    std::size_t samples;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"1,281 samples: the second chunk holds one", kChunkLength, 1'281, {1}},
      {"the sample counter is carried", kSampleLen, 1'281, {1280}},
      {"the frame counter is carried", kFrameCount, 1'281, {1}},
      {"the three buffers are carried", kBufferCheck, 1'281, {3}},
      {"one second allows seven tokens", kChunkLength, 16'000, one_second},
      {"1,600 samples allow one", kChunkLength, 1'600, {320}},
      {"end of text at the first step", kChunkLength, 5, {}},
      {"empty audio", kChunkLength, 0, {}},
      {"nine repeats keep eight", kChunkLength, 25'600, repeated(1280, 8)},
      {"seventy seconds are capped at 448", kFrameCount, 1'120'000, seventy_seconds},
  };
  std::map<Column, std::unique_ptr<StreamingFolder>> folders;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto& folder = folders[c.column];
    if (!folder) folder = std::make_unique<StreamingFolder>(c.column);
    QUORVEL_REQUIRE_GRAPHS(folder->written());
    MoonshineStreamingModel model = load(*folder);
    const auto ids = model.transcribe(std::vector<float>(c.samples, 0.0f));
    ASSERT_TRUE(ids.ok()) << ids.error().display();
    EXPECT_EQ(ids.value(), c.ids);
  }
}

TEST(MoonshineStreamingModel, OutputsThatDoNotFitFail) {
  const std::pair<const char*, std::string> cases[] = {
      {"short_encoder", "inference error: Encoder window misaligned: start=0, new_frames=2, total=1"},
      {"no_logits", "inference error: Missing output: logits"},
      {"short_sample_buffer", "inference error: sample_buffer_out holds 78 values, expected at least 79"},
  };
  for (const auto& [variant, error] : cases) {
    SCOPED_TRACE(variant);
    StreamingFolder folder(kChunkLength, {variant});
    QUORVEL_REQUIRE_GRAPHS(folder.written());
    MoonshineStreamingModel model = load(folder);
    const auto ids = model.transcribe(std::vector<float>(1'281, 0.0f));
    ASSERT_FALSE(ids.ok());
    EXPECT_EQ(ids.error().display(), error);
  }
}

TEST(MoonshineStreamingModel, DecodeSkipsTagsAndIdsPastTheVocabulary) {
  StreamingFolder folder(kChunkLength);
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  const MoonshineStreamingModel model = load(folder);
  EXPECT_EQ(model.tokens().size(), 7u);
  const std::vector<std::int64_t> ids = {0, 1, 2, 3, 4, 5, 6, 7, 99, -1};
  EXPECT_EQ(model.decode(ids), "hello world<<>");
}

TEST(MoonshineStreamingModelLoad, FilesAreCheckedInOrderAndOrtIsPreferred) {
  StreamingFolder folder(kChunkLength);
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  const fs::path& root = folder.path();

  std::ofstream(root / "encoder.ort") << "not a model";
  auto capture = std::make_shared<core::log::CapturingSink>();
  {
    core::log::ScopedSink attached(capture);
    const auto with_ort = MoonshineStreamingModel::load(root);
    ASSERT_FALSE(with_ort.ok());
    EXPECT_EQ(with_ort.error().kind, WrapError::Kind::Inference);
  }
  const auto infos = capture->messages(core::log::Level::Info);
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Loading streaming model component: " + (root / "encoder.ort").string()),
            infos.end());
  fs::remove(root / "encoder.ort");

  fs::remove(root / "tokenizer.bin");
  EXPECT_EQ(MoonshineStreamingModel::load(root).error(), WrapError::model_not_found((root / "tokenizer.bin").string()));
  fs::remove(root / "decoder_kv.onnx");
  EXPECT_EQ(MoonshineStreamingModel::load(root).error(), WrapError::model_not_found((root / "decoder_kv.ort").string()));
  std::ofstream(root / "streaming_config.json") << R"({"decoder_dim": 4, "vocab_size": 10})";
  EXPECT_EQ(MoonshineStreamingModel::load(root).error().display(),
            "config error: Invalid streaming config: depth, decoder_dim, and vocab_size must be > 0");
  fs::remove(root / "streaming_config.json");
  EXPECT_EQ(MoonshineStreamingModel::load(root).error(),
            WrapError::model_not_found((root / "streaming_config.json").string()));
}

TEST(MoonshineStreamingEngineBuilder, BuildsTheEngineTheTranscriptionManagerRuns) {
  StreamingFolder folder(kFrameCount);
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  OnnxEngineBuilder builder;
  auto built = builder.build(catalog::EngineType::MoonshineStreaming, folder.path());
  ASSERT_TRUE(built.ok()) << built.error().text;
  auto* engine = std::get_if<std::unique_ptr<managers::transcription::MoonshineStreamingEngine>>(&built.value());
  ASSERT_NE(engine, nullptr);
  const auto ids = (*engine)->transcribe(std::vector<float>(6'400, 0.0f));
  ASSERT_TRUE(ids.ok()) << ids.error().text;
  EXPECT_EQ(ids.value(), (std::vector<std::int64_t>{4, 3, 2}));
  EXPECT_EQ((*engine)->tokens().size(), 7u);
}

}  // namespace
}  // namespace quorvel::onnx
