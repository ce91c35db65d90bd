#include "moonshine/tokenizer_json.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace quorvel::onnx {
namespace {

TEST(TokenizerJson, TakesNonNegativeIdsAndSpecialAddedTokens) {
  const auto vocabulary = parse_tokenizer_json(R"({
    "model": {"vocab": {"<s>": 1, "\u2581Hi": 7, "neg": -1, "text": "3", "float": 2.5, "big": 4294967296,
                        "top": 4294967295}},
    "added_tokens": [{"id": 1, "special": true}, {"id": 7, "special": false}, {"id": 9, "special": 1},
                     {"id": -2, "special": true}, {"id": 0, "special": true, "content": "<unk>"}, 5],
    "other": null})");
  ASSERT_TRUE(vocabulary.ok()) << vocabulary.error().display();
  EXPECT_EQ(vocabulary.value().tokens,
            (std::map<std::int64_t, std::string>{{1, "<s>"}, {7, "\u2581Hi"}, {4294967295, "top"}}));
  EXPECT_EQ(vocabulary.value().special_ids, (std::vector<std::int64_t>{1, 0}));
}

TEST(TokenizerJson, RefusesFilesWithoutAUsableVocabulary) {
  const std::string_view unusable[] = {
      R"({})", R"({"model": {}})", R"({"model": {"vocab": []}})", R"({"model": {"vocab": {"a": -1, "b": "x"}}})",
      R"([1, 2])", R"({"model": {"vocab": {}}, "added_tokens": [{"id": 1, "special": true}]})",
  };
  for (const auto text : unusable) {
    const auto vocabulary = parse_tokenizer_json(text);
    ASSERT_FALSE(vocabulary.ok()) << text;
    EXPECT_EQ(vocabulary.error(), WrapError::config("No vocabulary found in tokenizer.json")) << text;
  }
}

TEST(TokenizerJson, ParseErrorsCarryTheirPosition) {
  const auto vocabulary = parse_tokenizer_json("{\n  \"model\": }");
  ASSERT_FALSE(vocabulary.ok());
  EXPECT_EQ(vocabulary.error().kind, WrapError::Kind::Config);
  EXPECT_NE(vocabulary.error().detail.find("line 2, column 12"), std::string::npos) << vocabulary.error().detail;
}

// A number beyond a double's range is the parser's error too; it escaped as an exception before.
TEST(TokenizerJson, ANumberOutOfRangeIsAConfigError) {
  const auto vocabulary = parse_tokenizer_json(R"({"model": {"vocab": {"a": 777777e47777}}})");
  ASSERT_FALSE(vocabulary.ok());
  EXPECT_EQ(vocabulary.error().kind, WrapError::Kind::Config);
  EXPECT_NE(vocabulary.error().detail.find("number overflow"), std::string::npos) << vocabulary.error().detail;
}

TEST(TokenizerJson, AMissingFileIsAMissingModel) {
  test_support::TempFolder folder;
  const auto path = folder.path() / "tokenizer.json";
  EXPECT_EQ(load_tokenizer_json(path).error(), WrapError::model_not_found(path.string()));
  std::ofstream(path) << R"({"model": {"vocab": {"a": 0}}})";
  ASSERT_TRUE(load_tokenizer_json(path).ok());
}

}  // namespace
}  // namespace quorvel::onnx
