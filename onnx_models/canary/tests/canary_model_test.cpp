#include "canary/canary_model.h"

#include <fstream>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "builder/onnx_engine_builder.h"
#include "canary/canary_decoder.h"
#include "support/temp_folder.h"
#include "testing/graph_writer.h"
#include "testing/spec_folder.h"

namespace quorvel::onnx {
namespace {

namespace fs = std::filesystem;

const fs::path kWriter = fs::path(QUORVEL_TEST_SOURCE_DIR) / "make_canary_models.py";

constexpr std::string_view kVocab =
    "<|endoftext|> 0\n<|startofcontext|> 1\n<|startoftranscript|> 2\n<|emo:undefined|> 3\n<|en|> 4\n<|de|> 5\n"
    "<|pnc|> 6\n<|noitn|> 7\n<|itn|> 8\n<|notimestamp|> 9\n<|nodiarize|> 10\n\u2581hello 11\n\u2581world 12\n< 13\n"
    ". 14\n";
constexpr std::int64_t kEndOfText = 0;
constexpr std::int64_t kHello = 11;
constexpr std::int64_t kWorld = 12;
constexpr std::int64_t kLess = 13;
constexpr std::int64_t kStop = 14;
constexpr std::int64_t kGerman = 5;
constexpr std::size_t kVocabSize = 15;
constexpr std::size_t kPromptLength = 9;

// A model folder whose decoder, after n tokens, predicts `generated[n - 9]` (then `fill`, cycled).
class CanaryFolder : public testing::SpecFolder {
 public:
  // Spec and vocabulary only: `write_all` writes the graphs of several folders in one run.
  struct Later {};
  CanaryFolder(Later, const std::vector<std::int64_t>& generated, std::vector<std::string> variants = {},
               std::vector<std::int64_t> fill = {kEndOfText}) {
    std::vector<std::int64_t> rows(kPromptLength - 1, kEndOfText);
    rows.insert(rows.end(), generated.begin(), generated.end());
    const nlohmann::json spec = {
        {"vocab_size", kVocabSize}, {"rows", rows}, {"fill", fill}, {"variants", std::move(variants)}};
    write_spec(spec);
    std::ofstream(path() / "vocab.txt") << kVocab;
  }
  explicit CanaryFolder(const std::vector<std::int64_t>& generated, std::vector<std::string> variants = {},
                        std::vector<std::int64_t> fill = {kEndOfText})
      : CanaryFolder(Later{}, generated, std::move(variants), std::move(fill)) {
    write_graphs_with(kWriter);
  }

  static bool write_all(const std::vector<std::unique_ptr<CanaryFolder>>& folders) {
    return SpecFolder::write_all(kWriter, folders);
  }
};

CanaryModel load(const CanaryFolder& folder) {
  auto model = CanaryModel::load(folder.path());
  if (!model) ADD_FAILURE() << model.error().display();
  return std::move(model).value();
}

const std::vector<float> kAudio(160, 0.0f);

TEST(CanaryModel, DecodesTheScriptedTokens) {
  const struct {
    const char* name;
    std::vector<std::int64_t> generated;
    std::string text;
  } cases[] = {
      {"words and punctuation", {kHello, kWorld, kStop, kEndOfText}, "hello world."},
      {"end of text at once", {kEndOfText, kHello}, ""},
      {"task tokens are dropped, a lone < is kept", {kHello, kGerman, kLess, kEndOfText}, "hello<"},
      {"nine repeats keep eight", std::vector<std::int64_t>(9, kHello), "hello hello hello hello hello hello hello hello"},
  };
  std::vector<std::unique_ptr<CanaryFolder>> folders;
  for (const auto& c : cases) folders.push_back(std::make_unique<CanaryFolder>(CanaryFolder::Later{}, c.generated));
  QUORVEL_REQUIRE_GRAPHS(CanaryFolder::write_all(folders));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.name);
    CanaryModel model = load(*folders[i]);
    EXPECT_EQ(model.variant(), CanaryVariant::Flash);
    const auto result = model.transcribe(kAudio, std::nullopt, false);
    ASSERT_TRUE(result.ok()) << result.error().display();
    EXPECT_EQ(result.value().text, c.text);
    EXPECT_FALSE(result.value().segments.has_value());
  }
}

TEST(CanaryModel, GeneratesAtMostTheTokensLeftAfterThePrompt) {
  CanaryFolder folder({}, {}, {kHello, kWorld});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  CanaryModel model = load(folder);
  const auto result = model.transcribe(kAudio, "en", false);
  ASSERT_TRUE(result.ok()) << result.error().display();
  const std::string& text = result.value().text;
  EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), ' ')) + 1, 1024 - kPromptLength);
  EXPECT_TRUE(text.starts_with("hello world hello"));
  EXPECT_TRUE(text.ends_with("hello world hello"));
}

TEST(CanaryModel, TheEncoderOutputReachesEveryDecoderStep) {
  // The decoder reads its rows from the first embedding on: audio starting with 1 skips a row.
  CanaryFolder folder({kWorld, kHello, kStop, kEndOfText});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  CanaryModel model = load(folder);
  std::vector<float> audio = kAudio;
  audio[0] = 1.0f;
  const auto result = model.transcribe(audio, std::nullopt, false);
  ASSERT_TRUE(result.ok()) << result.error().display();
  EXPECT_EQ(result.value().text, "hello.");
}

TEST(CanaryModel, AnUnsupportedLanguageFailsTheCall) {
  CanaryFolder folder({kHello, kEndOfText});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  CanaryModel model = load(folder);
  const auto result = model.transcribe(kAudio, "xx", false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().display(), "config error: Prompt token not found in vocabulary: <|xx|>");
  ASSERT_TRUE(model.transcribe(kAudio, "de", true).ok());
}

TEST(CanaryModel, GraphsWithoutTheExpectedValuesAreRefused) {
  const struct {
    const char* variant;
    std::string error;
  } cases[] = {
      {"no_features_lens", "inference error: Missing features_lens output"},
      {"no_encoder_mask", "inference error: Missing encoder_mask output"},
      {"no_mems", "inference error: Decoder model missing 'decoder_mems' input"},
      {"mems_3d", "inference error: Expected 4D decoder_mems, got 3D"},
      {"mems_dynamic", "inference error: decoder_mems has dynamic num_layers (-1) or hidden_dim (3); expected fixed"},
      {"no_hidden_states", "inference error: Missing decoder_hidden_states output"},
  };
  std::vector<std::unique_ptr<CanaryFolder>> folders;
  for (const auto& c : cases) {
    folders.push_back(std::make_unique<CanaryFolder>(CanaryFolder::Later{}, std::vector<std::int64_t>{kHello, kEndOfText},
                                                     std::vector<std::string>{c.variant}));
  }
  QUORVEL_REQUIRE_GRAPHS(CanaryFolder::write_all(folders));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.variant);
    CanaryModel model = load(*folders[i]);
    const auto result = model.transcribe(kAudio, std::nullopt, false);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().display(), c.error);
  }
}

TEST(CanaryModel, LogitsWithoutPositionsFailInsteadOfReadingPastThem) {
  CanaryFolder folder({kHello, kEndOfText}, {"flat_logits"});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  CanaryModel model = load(folder);
  const auto result = model.transcribe(kAudio, std::nullopt, false);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().kind, WrapError::Kind::Inference);
  EXPECT_TRUE(result.error().detail.starts_with("Failed to extract logits: ")) << result.error().detail;
}

TEST(CanaryModelLoad, FolderFilesAndVocabularyAreChecked) {
  test_support::TempFolder parent;
  const auto absent = CanaryModel::load(parent.path() / "absent");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error(), WrapError::model_not_found((parent.path() / "absent").string()));

  CanaryFolder folder({kEndOfText}, {"plain_files"});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  ASSERT_TRUE(CanaryModel::load(folder.path()).ok());
  std::ofstream(folder.path() / "vocab.txt") << "\u2581a 1\n";
  const auto without_endoftext = CanaryModel::load(folder.path());
  ASSERT_FALSE(without_endoftext.ok());
  EXPECT_EQ(without_endoftext.error(), WrapError::config("Vocabulary missing required <|endoftext|> token"));
  fs::remove(folder.path() / "nemo128.onnx");
  const auto without_preprocessor = CanaryModel::load(folder.path());
  ASSERT_FALSE(without_preprocessor.ok());
  EXPECT_EQ(without_preprocessor.error().kind, WrapError::Kind::Inference);
}

TEST(CanaryTokensText, SkipsUnknownIdsAndTaskTokens) {
  auto vocabulary = parse_canary_vocabulary(kVocab);
  ASSERT_TRUE(vocabulary.ok());
  const std::vector<std::int64_t> tokens = {1, 2, 99, kHello, -4, kWorld, kLess, kStop};
  EXPECT_EQ(canary_tokens_text(tokens, vocabulary.value()), "hello world<.");
}

TEST(CanaryEngineBuilder, BuildsTheEngineTheTranscriptionManagerRuns) {
  CanaryFolder folder({kHello, kWorld, kEndOfText});
  QUORVEL_REQUIRE_GRAPHS(folder.written());
  OnnxEngineBuilder builder;
  auto built = builder.build(catalog::EngineType::Canary, folder.path());
  ASSERT_TRUE(built.ok()) << built.error().text;
  auto* engine = std::get_if<std::unique_ptr<managers::transcription::CanaryEngine>>(&built.value());
  ASSERT_NE(engine, nullptr);
  const auto text = (*engine)->transcribe(kAudio, {std::string("de"), true});
  ASSERT_TRUE(text.ok()) << text.error().text;
  EXPECT_EQ(text.value(), "hello world");
  const auto refused = (*engine)->transcribe(kAudio, {std::string("xx"), false});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "config error: Prompt token not found in vocabulary: <|xx|>");

  const auto absent = builder.build(catalog::EngineType::Canary, folder.path() / "absent");
  ASSERT_FALSE(absent.ok());
  EXPECT_EQ(absent.error().text, "model not found: " + (folder.path() / "absent").string());
}

}  // namespace
}  // namespace quorvel::onnx
