#include "cohere/cohere_model.h"

#include <memory>

#include <gtest/gtest.h>

#include "builder/onnx_engine_builder.h"
#include "cohere_fixture.h"
#include "core/log_capture.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;
using namespace testing;  // NOLINT: the fixture's names
using core::log::Level;

const std::vector<float> kAudio(320, 0.0f);

CohereModel load(const CohereFolder& folder) {
  auto model = CohereModel::load(folder.path());
  if (!model) ADD_FAILURE() << model.error().display();
  return std::move(model).value();
}

std::string replace(std::string text, std::string_view from, std::string_view to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(CohereModel, DecodesWithPositionsCachesAndCrossValuesOfEveryStep) {
  const struct {
    const char* name;
    CohereFixture fixture;
    std::string text;
  } cases[] = {
      {"native layout", {.rows = {kCohereHello, kCohereWorld, kCohereEnd}}, "hello world"},
      {"end of text at once", {.rows = {kCohereEnd, kCohereHello}}, ""},
      {"merged layout in the onnx subfolder",
       {.rows = {kCohereHello, kCohereWorld, kCohereEnd}, .names = "merged", .encoder_input = "input_features",
        .merged_files = true},
       "hello world"},
  };
  std::vector<std::unique_ptr<CohereFolder>> folders;
  for (const auto& c : cases) folders.push_back(std::make_unique<CohereFolder>(CohereFolder::Later{}, c.fixture));
  QUORVEL_REQUIRE_GRAPHS(CohereFolder::write_all(folders));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    CohereModel model = load(*folders[i]);
    EXPECT_EQ(model.encoder_input_name(), c.fixture.encoder_input);
    const auto result = model.transcribe(kAudio, std::nullopt, false);
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result.value().text, c.text);
    EXPECT_FALSE(result.value().segments.has_value());
  }
}

TEST(CohereModel, TheEncoderOutputReachesEveryStep) {
  CohereFolder folder({.rows = {kCohereWorld, kCohereHello, kCohereWorld, kCohereEnd}});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  CohereModel model = load(folder);
  std::vector<float> audio = kAudio;
  audio[0] = 1.0f;  // the script starts one row further on
  const auto result = model.transcribe(audio, "auto", false);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result.value().text, "hello world");
}

TEST(CohereModel, AMissingPromptTokenIsSkippedWithAWarning) {
  CohereFolder folder({.rows = {kCohereHello, kCohereEnd},
                       .prompt = 8,
                       .vocab = replace(std::string(kCohereVocab), "<|emo:undefined|> 6\n", "")});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  CohereModel model = load(folder);
  auto capture = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached(capture);
  const auto result = model.transcribe(kAudio, std::nullopt, true);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result.value().text, "hello");
  EXPECT_EQ(capture->messages(Level::Warn),
            (std::vector<std::string>{"Cohere ONNX export does not support local translation; ignoring translate=true",
                                      "Prompt token not found in vocab: <|emo:undefined|>"}));
}

TEST(CohereModel, AVocabularyWithoutEndOfTextStopsAtIdThree) {
  CohereFolder folder({.rows = {kCohereHello, 3}, .vocab = replace(std::string(kCohereVocab), "<|endoftext|> 3\n", "")});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  CohereModel model = load(folder);
  EXPECT_EQ(model.endoftext_id(), kCohereDefaultEndOfText);
  const auto result = model.transcribe(kAudio, "zh-Hans", false);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result.value().text, "hello");
}

TEST(CohereModel, MissingOutputsAreNamed) {
  const std::pair<const char*, std::string> cases[] = {
      {"no_logits", "inference error: Missing logits output"},
      {"no_self_v_out", "inference error: Missing expected output: out_n_layer_self_v_cache"},
      {"no_cross_v", "inference error: Missing expected output: n_layer_cross_v"},
  };
  std::vector<std::unique_ptr<CohereFolder>> folders;
  for (const auto& c : cases) {
    folders.push_back(std::make_unique<CohereFolder>(
        CohereFolder::Later{}, CohereFixture{.rows = {kCohereHello, kCohereEnd}, .variants = {c.first}}));
  }
  QUORVEL_REQUIRE_GRAPHS(CohereFolder::write_all(folders));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& [variant, error] = cases[i];
    SCOPED_TRACE(variant);
    CohereModel model = load(*folders[i]);
    const auto result = model.transcribe(kAudio, std::nullopt, false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), error);
  }
}

TEST(CohereModelLoad, MissingFilesNameTheirFallbackInTheFolder) {
  CohereFolder folder({.rows = {kCohereEnd}});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  const auto& root = folder.path();
  fs::remove(root / "tokens.txt");
  EXPECT_EQ(CohereModel::load(root).error(), WrapError::model_not_found((root / "tokens.txt").string()));
  fs::remove(root / "cohere-decoder.int8.onnx");
  EXPECT_EQ(CohereModel::load(root).error(), WrapError::model_not_found((root / "cohere-decoder.int4.onnx").string()));
  fs::remove(root / "cohere-encoder.int8.onnx");
  EXPECT_EQ(CohereModel::load(root).error(), WrapError::model_not_found((root / "cohere-encoder.int4.onnx").string()));
}

TEST(CohereEngineBuilder, BuildsTheEngineTheTranscriptionManagerRuns) {
  CohereFolder folder({.rows = {kCohereHello, kCohereWorld, kCohereEnd}});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  OnnxEngineBuilder builder;
  auto built = builder.build(catalog::EngineType::Cohere, folder.path());
  ASSERT_TRUE(built.ok()) << built.error().text;
  auto* engine = std::get_if<std::unique_ptr<managers::transcription::CohereEngine>>(&built.value());
  ASSERT_NE(engine, nullptr);
  const auto text = (*engine)->transcribe(kAudio, {std::string("en"), false});
  ASSERT_TRUE(text.ok()) << text.error().text;
  EXPECT_EQ(text.value(), "hello world");
  const auto absent = builder.build(catalog::EngineType::Cohere, folder.path() / "absent");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().text, "model not found: " + (folder.path() / "absent" / "cohere-encoder.int4.onnx").string());
}

}  // namespace
}  // namespace quorvel::onnx
