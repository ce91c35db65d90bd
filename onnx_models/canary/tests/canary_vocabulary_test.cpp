#include "canary/canary_vocabulary.h"

#include <fstream>

#include <gtest/gtest.h>

#include "canary/canary_prompt.h"
#include "support/temp_folder.h"

namespace quorvel::onnx {
namespace {

constexpr std::string_view kPromptTokens =
    "<|endoftext|> 0\n<|startofcontext|> 1\n<|startoftranscript|> 2\n<|emo:undefined|> 3\n<|en|> 4\n<|de|> 5\n"
    "<|pnc|> 6\n<|noitn|> 7\n<|itn|> 8\n<|notimestamp|> 9\n<|nodiarize|> 10\n";

// The prompt tokens and filler tokens up to `size` entries.
std::string vocabulary_of_size(std::size_t size) {
  std::string text(kPromptTokens);
  for (std::size_t id = 11; id < size; ++id) text += "t" + std::to_string(id) + " " + std::to_string(id) + "\n";
  return text;
}

CanaryVocabulary parsed(std::string_view text) {
  auto vocabulary = parse_canary_vocabulary(text);
  if (!vocabulary) ADD_FAILURE() << vocabulary.error().display();
  return std::move(vocabulary).value();
}

TEST(CanaryVocabulary, TheTokenIsEverythingBeforeTheLastSpace) {
  const CanaryVocabulary vocabulary =
      parsed("<|endoftext|> 3\nhello world 42\n   \n\u2581x +7\r\nneg -2\ndup 1\ndup 2\nsame 9\nother 9\n");
  EXPECT_EQ(vocabulary.token_to_id.at("hello world"), 42);
  EXPECT_EQ(vocabulary.token_to_id.at("\u2581x"), 7);
  EXPECT_EQ(vocabulary.token_to_id.at("neg"), -2);
  EXPECT_EQ(vocabulary.token_to_id.at("dup"), 2);
  EXPECT_EQ(vocabulary.id_to_token.at(9), "other");
  EXPECT_EQ(vocabulary.id_to_token.at(1), "dup");
  EXPECT_EQ(vocabulary.endoftext_id, 3);
  EXPECT_EQ(vocabulary.token_to_id.size(), 7u);
}

TEST(CanaryVocabulary, MalformedFilesNameTheirLine) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"<|endoftext|> 0\n\nlonely\n", "config error: Invalid vocab line 3: missing space separator"},
      {"<|endoftext|> 0\nx y\n", "config error: Invalid token ID on line 2: invalid digit found in string"},
      {"x 99999999999999999999\n", "config error: Invalid token ID on line 1: number too large to fit in target type"},
      {"x 1\ny 2\n", "config error: Vocabulary missing required <|endoftext|> token"},
      {"", "config error: Vocabulary missing required <|endoftext|> token"},
  };
  for (const auto& [text, error] : cases) {
    const auto vocabulary = parse_canary_vocabulary(text);
    ASSERT_FALSE(vocabulary.ok()) << text;
    EXPECT_EQ(vocabulary.error().display(), error);
  }
}

TEST(CanaryVocabulary, AnUnreadableFileIsAConfigError) {
  test_support::TempFolder folder;
  const auto missing = load_canary_vocabulary(folder.path() / "vocab.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), WrapError::config("Failed to read vocab file: No such file or directory"));
  std::ofstream(folder.path() / "vocab.txt") << "<|endoftext|> 0\n\xff\xfe 1\n";
  const auto not_utf8 = load_canary_vocabulary(folder.path() / "vocab.txt");
  ASSERT_FALSE(not_utf8.ok());
  EXPECT_EQ(not_utf8.error(), WrapError::config("Failed to read vocab file: stream did not contain valid UTF-8"));
}

TEST(CanaryVocabulary, TenThousandTokensMakeTheV2Variant) {
  const struct {
    std::size_t size;
    CanaryVariant variant;
    std::string_view name;
  } cases[] = {{9'999, CanaryVariant::Flash, "Flash"}, {10'000, CanaryVariant::V2, "V2"},
               {1'024, CanaryVariant::Flash, "Flash"}, {16'384, CanaryVariant::V2, "V2"}};
  for (const auto& c : cases) {
    const CanaryVocabulary vocabulary = parsed(vocabulary_of_size(c.size));
    EXPECT_EQ(vocabulary.token_to_id.size(), c.size);
    EXPECT_EQ(vocabulary.variant(), c.variant);
    EXPECT_EQ(canary_variant_name(vocabulary.variant()), c.name);
  }
}

TEST(CanaryPrompt, LanguagesTaskAndNormalisationTokens) {
  const CanaryVocabulary vocabulary = parsed(kPromptTokens);
  const struct {
    std::optional<std::string> language;
    bool translate;
    CanaryVariant variant;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {std::nullopt, false, CanaryVariant::Flash, {1, 2, 3, 4, 4, 6, 7, 9, 10}},
      {std::nullopt, true, CanaryVariant::Flash, {1, 2, 3, 4, 4, 6, 7, 9, 10}},
      {"de", true, CanaryVariant::Flash, {1, 2, 3, 5, 4, 6, 7, 9, 10}},
      {"de", false, CanaryVariant::Flash, {1, 2, 3, 5, 5, 6, 7, 9, 10}},
      {"de", false, CanaryVariant::V2, {1, 2, 3, 5, 5, 6, 8, 9, 10}},
  };
  for (const auto& c : cases) {
    const CanaryRequest request = CanaryRequest::from(c.language, c.translate);
    const auto ids = build_canary_prompt(vocabulary, request.source_language, request.target_language, c.variant);
    ASSERT_TRUE(ids.ok()) << ids.error().display();
    EXPECT_EQ(ids.value(), c.ids) << c.language.value_or("none") << " translate=" << c.translate;
  }
}

TEST(CanaryPrompt, ALanguageWithoutItsTokenIsRefused) {
  const CanaryVocabulary vocabulary = parsed(kPromptTokens);
  const CanaryRequest request = CanaryRequest::from("xx", false);
  const auto ids = build_canary_prompt(vocabulary, request.source_language, request.target_language,
                                       CanaryVariant::Flash);
  ASSERT_FALSE(ids.ok());
  EXPECT_EQ(ids.error(), WrapError::config("Prompt token not found in vocabulary: <|xx|>"));
}

}  // namespace
}  // namespace quorvel::onnx
