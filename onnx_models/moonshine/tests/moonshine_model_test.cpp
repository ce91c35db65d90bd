#include "moonshine/moonshine_model.h"

#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/onnx_engine_builder.h"
#include "support/temp_folder.h"
#include "testing/graph_writer.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;

const fs::path kWriter = fs::path(QUORVEL_TEST_SOURCE_DIR) / "make_moonshine_models.py";

constexpr std::int64_t kHello = 3;
constexpr std::int64_t kWorld = 4;
constexpr std::int64_t kByteA = 5;
constexpr std::int64_t kAgain = 6;
constexpr std::int64_t kWrong = 9;
constexpr std::int64_t kEnd = kMoonshineEndId;
constexpr std::size_t kVocabSize = 10;

// Sections of the decoder's script, chosen by the first sample of the audio.
constexpr float kHelloWorld = 0;
constexpr float kEndAtOnce = 100;
constexpr float kBytePiece = 200;
constexpr float kTie = 300;
constexpr float kRepeats = 400;
constexpr float kEndless = 500;

nlohmann::json script() {
  nlohmann::json rows = nlohmann::json::array();
  const auto section = [&](std::size_t start, std::vector<nlohmann::json> ids) {
    while (rows.size() < start) rows.push_back(kEnd);
    for (auto& id : ids) rows.push_back(std::move(id));
  };
  section(0, {kHello, kWorld, kEnd});
  section(100, {kEnd, kHello});
  section(200, {kByteA, kAgain, kEnd});
  std::vector<float> tie(kVocabSize, 0.0f);
  tie[kHello] = tie[kWorld] = tie[kAgain] = 1.0f;
  section(300, {tie, kEnd});
  section(400, std::vector<nlohmann::json>(20, kHello));
  std::vector<nlohmann::json> endless;
  for (int i = 0; i < 50; ++i) endless.push_back(i % 2 == 0 ? kHello : kWorld);
  section(500, endless);
  return rows;
}

constexpr std::string_view kTokenizer = R"({
  "model": {"vocab": {"<unk>": 0, "<s>": 1, "</s>": 2, "\u2581Hello": 3, "\u2581world": 4, "<0x41>": 5,
                      "\u2581again": 6, "WRONG": 9}},
  "added_tokens": [{"id": 0, "special": true}, {"id": 1, "special": true}, {"id": 2, "special": true}]})";

class MoonshineFolder {
 public:
  explicit MoonshineFolder(std::vector<std::string> variants = {}) {
    const nlohmann::json spec = {
        {"vocab_size", kVocabSize}, {"rows", script()}, {"wrong", kWrong}, {"variants", std::move(variants)}};
    std::ofstream(folder_.path() / "spec.json") << spec.dump();
    std::ofstream(folder_.path() / "tokenizer.json") << kTokenizer;
    written_ = testing::write_graphs(kWriter, folder_.path(), {(folder_.path() / "spec.json").string()});
  }
  bool written() const { return written_; }
  const fs::path& path() const { return folder_.path(); }

 private:
  test_support::TempFolder folder_;
  bool written_ = false;
};

MoonshineModel load(const MoonshineFolder& folder) {
  auto model = MoonshineModel::load(folder.path());
  if (!model) ADD_FAILURE() << model.error().display();
  return std::move(model).value();
}

std::vector<float> audio(float section, std::size_t samples = 16000) {
  std::vector<float> values(samples, 0.0f);
  values[0] = section;
  return values;
}

class MoonshineModelTest : public ::testing::TestWithParam<const char*> {};

// With and without declared attention masks: each graph is fed exactly the inputs it declares.
TEST_P(MoonshineModelTest, GeneratesTheScriptedIdsWithTheCacheOfEveryStep) {
  MoonshineFolder folder = std::string(GetParam()).empty() ? MoonshineFolder() : MoonshineFolder({GetParam()});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  MoonshineModel model = load(folder);
  const struct {
    const char* name;
    float section;
    std::uint32_t max_length;
    std::vector<std::int64_t> ids;
    std::string text;
  } cases[] = {
      {"words", kHelloWorld, 6, {1, kHello, kWorld}, "Hello world"},
      {"end at the first step", kEndAtOnce, 6, {1}, ""},
      {"byte piece", kBytePiece, 6, {1, kByteA, kAgain}, "A again"},
      {"ties pick the lowest index", kTie, 6, {1, kHello}, "Hello"},
      {"nine repeats keep eight", kRepeats, 20, {1, 3, 3, 3, 3, 3, 3, 3, 3}, "Hello Hello Hello Hello Hello Hello Hello Hello"},
      {"the budget ends decoding", kEndless, 6, {1, 3, 4, 3, 4, 3, 4}, "Hello world Hello world Hello world"},
      {"no budget", kEndless, 0, {1}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto ids = model.generate(audio(c.section), c.max_length);
    ASSERT_TRUE(ids.ok()) << ids.error().display();
    EXPECT_EQ(ids.value(), c.ids);
  }
  for (const auto& c : cases) {
    if (c.max_length != 6) continue;
    SCOPED_TRACE(c.name);
    // One second of audio allows six tokens.
    const auto result = model.transcribe(audio(c.section));
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result.value().text, c.text);
    EXPECT_FALSE(result.value().segments.has_value());
  }
}

INSTANTIATE_TEST_SUITE_P(Masks, MoonshineModelTest, ::testing::Values("", "masks"));

TEST(MoonshineModel, AudioMustLastFromATenthOfASecondToSixtyFourSeconds) {
  MoonshineFolder folder;
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  MoonshineModel model = load(folder);
  const struct {
    std::size_t samples;
    std::optional<std::string> error;
  } cases[] = {
      {1'599, "inference error: Audio duration must be between 0.1s and 64s, got 0.10s"},
      {1'600, std::nullopt},
      {1'024'000, std::nullopt},
      {1'024'001, "inference error: Audio duration must be between 0.1s and 64s, got 64.00s"},
      {0, "inference error: Audio duration must be between 0.1s and 64s, got 0.00s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    const auto ids = model.generate(std::vector<float>(c.samples, 0.0f), 4);
    if (c.error) {
      ASSERT_FALSE(ids.ok());
      EXPECT_EQ(ids.error().display(), *c.error);
    } else {
      ASSERT_TRUE(ids.ok()) << ids.error().display();
      EXPECT_EQ(ids.value(), (std::vector<std::int64_t>{1, kHello, kWorld}));
    }
  }
}

TEST(MoonshineModel, MissingOutputsAreNamed) {
  const std::pair<const char*, std::string> cases[] = {
      {"no_logits", "inference error: Missing output: logits"},
      {"no_hidden", "inference error: Missing output: last_hidden_state"},
  };
  for (const auto& [variant, error] : cases) {
    SCOPED_TRACE(variant);
    MoonshineFolder folder({variant});
    QUORVEL_REQUIRE_GRAPHS(folder.written());
    MoonshineModel model = load(folder);
    const auto result = model.transcribe(audio(kHelloWorld));
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), error);
  }
}

TEST(MoonshineModelLoad, MissingFilesAreNamedInOrder) {
  MoonshineFolder folder;
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  fs::remove(folder.path() / "tokenizer.json");
  EXPECT_EQ(MoonshineModel::load(folder.path()).error(),
            WrapError::model_not_found((folder.path() / "tokenizer.json").string()));
  std::ofstream(folder.path() / "tokenizer.json") << R"({"model": {"vocab": {"a": -1}}})";
  EXPECT_EQ(MoonshineModel::load(folder.path()).error(), WrapError::config("No vocabulary found in tokenizer.json"));
  fs::remove(folder.path() / "decoder_model_merged.onnx");
  EXPECT_EQ(MoonshineModel::load(folder.path()).error(),
            WrapError::model_not_found((folder.path() / "decoder_model_merged.onnx").string()));
  fs::remove(folder.path() / "encoder_model.onnx");
  EXPECT_EQ(MoonshineModel::load(folder.path()).error(),
            WrapError::model_not_found((folder.path() / "encoder_model.onnx").string()));
}

TEST(MoonshineEngineBuilder, BuildsTheEngineTheTranscriptionManagerRuns) {
  MoonshineFolder folder;
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  OnnxEngineBuilder builder;
  auto built = builder.build(catalog::EngineType::Moonshine, folder.path());
  ASSERT_TRUE(built.ok()) << built.error().text;
  auto* engine = std::get_if<std::unique_ptr<managers::transcription::MoonshineEngine>>(&built.value());
  ASSERT_NE(engine, nullptr);
  const auto ids = (*engine)->transcribe(audio(kEndless), 3);
  ASSERT_TRUE(ids.ok()) << ids.error().text;
  EXPECT_EQ(ids.value(), (std::vector<std::int64_t>{1, kHello, kWorld, kHello}));
  EXPECT_EQ((*engine)->token_map().at(kHello), "\u2581Hello");
  EXPECT_EQ((*engine)->special_token_ids(), (std::vector<std::int64_t>{0, 1, 2}));
  const auto short_audio = (*engine)->transcribe(std::vector<float>(10, 0.0f), 3);
  ASSERT_FALSE(short_audio.ok());
  EXPECT_EQ(short_audio.error().text, "inference error: Audio duration must be between 0.1s and 64s, got 0.00s");
}

}  // namespace
}  // namespace quorvel::onnx
