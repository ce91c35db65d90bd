#include "cohere/cohere_text.h"

#include <fstream>

#include <gtest/gtest.h>

#include "cohere/cohere_files.h"
#include "decode/vocabulary.h"
#include "support/temp_folder.h"

namespace quorvel::onnx {
namespace {

const std::vector<std::string> kTokens = {"<unk>", "<pad>", "<|nospeech|>", "<|endoftext|>", " hello", " world",
                                          "<0x41>", " 's", " ", "\t", "<0xC3>", "<|en|>", "<", "<0x20>"};

TEST(DecodeCohereIds, KeepsTextTokensAndBytePieces) {
  const struct {
    std::vector<std::int64_t> ids;
    std::string text;
  } cases[] = {
      {{4, 5}, "hello world"},
      {{4, 7}, "hello's"},
      {{0, 1, 2, 3, 4, 8, 9, 11}, "hello"},
      {{6, 4}, "A hello"},
      {{99, -1, 4}, "hello"},
      {{10}, "\uFFFD"},
      {{12, 4}, "< hello"},
      {{13, 13, 4, 13}, "hello"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_cohere_ids(c.ids, kTokens), c.text) << ::testing::PrintToString(c.ids);
  }
}

TEST(CohereLanguage, AutoAndScriptVariantsMapToVocabularyTags) {
  const std::map<std::string, std::int64_t> index = {{"<|en|>", 1}, {"<|zh|>", 2}, {"<|de|>", 3}};
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "en"}, {"auto", "en"},    {"zh-Hans", "zh"}, {"zh-Hant", "zh"},
      {"ZH-HANS", "en"},    {"de", "de"},      {"fr", "en"},      {"zh", "zh"},
  };
  for (const auto& [language, expected] : cases) {
    EXPECT_EQ(cohere_language(language, index), expected) << language.value_or("none");
  }
}

TEST(CohereLanguage, ThePromptRepeatsTheLanguageTag) {
  EXPECT_EQ(cohere_prompt_texts("en"),
            (std::vector<std::string>{"<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>", "<|en|>",
                                      "<|en|>", "<|pnc|>", "<|noitn|>", "<|notimestamp|>", "<|nodiarize|>"}));
  const std::map<std::string, std::int64_t> index = {{"<|en|>", 7}, {"<|pnc|>", 9}};
  const auto texts = cohere_prompt_texts("en");
  EXPECT_EQ(lookup_prompt_ids(texts, index), (std::vector<std::int64_t>{7, 7, 9}));
}

TEST(CohereBudget, AtMostFiveHundredTwelveAndTenTwentyFourInAll) {
  const std::pair<std::size_t, std::size_t> cases[] = {{9, 512}, {8, 512}, {0, 512}, {600, 424},
                                                       {1023, 1}, {1024, 0}, {1030, 0}};
  for (const auto& [prompt, budget] : cases) EXPECT_EQ(cohere_max_new(prompt), budget) << prompt;
}

TEST(ResolveInputName, PrimaryThenAlternativesThenPrimary) {
  const std::vector<std::string> merged = {"input_ids", "past_key_values.key", "past_key_values.value",
                                           "encoder_kv_cache.key", "encoder_kv_cache.value", "cache_position"};
  EXPECT_EQ(resolve_input_name(merged, "tokens", {"input_ids"}), "input_ids");
  EXPECT_EQ(resolve_input_name(merged, "in_n_layer_self_k_cache", {"past_key_values", "past_key_values.key"}),
            "past_key_values.key");
  EXPECT_EQ(resolve_input_name(merged, "offset", {"cache_position"}), "cache_position");
  const std::vector<std::string> both = {"past_key_values", "past_key_values.key"};
  EXPECT_EQ(resolve_input_name(both, "in_n_layer_self_k_cache", {"past_key_values", "past_key_values.key"}),
            "past_key_values");
  const std::vector<std::string> native = {"tokens", "input_ids"};
  EXPECT_EQ(resolve_input_name(native, "tokens", {"input_ids"}), "tokens");
  EXPECT_EQ(resolve_input_name({}, "offset", {"cache_position"}), "offset");
}

TEST(FindModelFile, TheFolderBeforeItsOnnxSubfolderAndNativeNamesFirst) {
  test_support::TempFolder folder;
  const auto& root = folder.path();
  const auto find = [&] { return find_model_file(root, "a.onnx", "b.onnx", "c.onnx"); };
  EXPECT_EQ(find().error(), WrapError::model_not_found((root / "c.onnx").string()));
  std::filesystem::create_directory(root / "onnx");
  std::ofstream(root / "onnx" / "a.onnx") << "x";
  EXPECT_EQ(find().value(), root / "onnx" / "a.onnx");
  std::ofstream(root / "b.onnx") << "x";
  EXPECT_EQ(find().value(), root / "b.onnx");
  std::ofstream(root / "a.onnx") << "x";
  EXPECT_EQ(find().value(), root / "a.onnx");
}

}  // namespace
}  // namespace quorvel::onnx
