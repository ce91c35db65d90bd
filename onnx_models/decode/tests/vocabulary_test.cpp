#include "decode/vocabulary.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace quorvel::onnx {
namespace {

WrapResult<Vocabulary> load_vocabulary(const std::string& content) {
  test_support::TempFolder folder;
  const auto path = folder.path() / "vocab.txt";
  std::ofstream(path, std::ios::binary) << content;
  return load_vocab_file(path);
}

TEST(LoadVocabFile, StoresTextsByIdAndFindsTheBlank) {
  struct Case {
    const char* label;
    std::string content;
    std::vector<std::string> texts;
    std::optional<std::int64_t> blank;
  };
  const Case cases[] = {
      {"blank and word mark", "<blk> 3\n\u2581the 1\n", {"", " the", "", "<blk>"}, 3},
      {"negative id skipped, extra part ignored", "a-b -1\na 2 extra\n", {"", "", "a"}, {}},
      {"trailing white space and CR", "x 0  \r\ny +1\r\n", {"x", "y"}, {}},
      {"later line wins, later blank wins", "a 0\nb 0\n<blk> 1\n<blk> 2\n", {"b", "<blk>", "<blk>"}, 2},
      {"nothing accepted", "lonely\n\n", {""}, {}},
      {"two spaces leave an empty id", "a  1\n", {""}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto vocabulary = load_vocabulary(c.content);
    ASSERT_TRUE(vocabulary.ok()) << vocabulary.error().display();
    EXPECT_EQ(vocabulary.value().texts, c.texts);
    EXPECT_EQ(vocabulary.value().blank_id, c.blank);
  }
}

TEST(LoadVocabFile, RefusesIdsFarBeyondAnyVocabulary) {
  for (const std::string id : {"18446744073709551615", "4000000000", "10000001"}) {
    SCOPED_TRACE(id);
    const auto vocabulary = load_vocabulary("a 0\nhuge " + id + "\n");
    ASSERT_FALSE(vocabulary.ok());
    EXPECT_EQ(vocabulary.error().kind, WrapError::Kind::Config);
    EXPECT_NE(vocabulary.error().detail.find("token id " + id + " on line 2"), std::string::npos)
        << vocabulary.error().detail;
  }
}

TEST(TokenIndex, MapsNonEmptyTextsToTheirLastId) {
  const std::vector<std::string> texts = {"", "a", "<|endoftext|>", "a", ""};
  const auto index = build_token_index(texts);
  EXPECT_EQ(index, (std::map<std::string, std::int64_t>{{"<|endoftext|>", 2}, {"a", 3}}));
  EXPECT_EQ(find_endoftext_token(index), 2);
  EXPECT_EQ(find_endoftext_token(build_token_index(std::vector<std::string>{"a"})), std::nullopt);
}

TEST(ParseBytePiece, ReadsOnlySixByteHexPieces) {
  const std::pair<std::string_view, std::optional<std::uint8_t>> cases[] = {
      {"<0x0a>", 10}, {"<0x0A>", 10}, {"<0xFf>", 255}, {"<0x00>", 0},
      {"<0x0G>", {}}, {"<0xA>", {}},  {"<0x0A0>", {}}, {"[0x0A]", {}}, {"<0X0A>", {}},
  };
  for (const auto& [piece, value] : cases) EXPECT_EQ(parse_byte_piece(piece), value) << piece;
}

TEST(TextRules, ApostrophesAndWordMarks) {
  EXPECT_EQ(attach_apostrophes("don 't"), "don't");
  EXPECT_EQ(attach_apostrophes("' quoted"), "' quoted");
  EXPECT_EQ(attach_apostrophes("a 'b 'c"), "a'b'c");
  EXPECT_EQ(replace_word_boundary_marker("\u2581a\u2581\u2581b"), " a  b");
}

TEST(VocabPieces, SkipsUnknownAndOutOfRangeIdsThenJoins) {
  Vocabulary vocabulary;
  vocabulary.texts = {"<unk>", " при", "вет", " мир", " it", " '", "s"};
  const std::vector<std::int64_t> ids = {0, 1, 2, 7, -1, 3};
  const auto pieces = vocab_pieces(ids, vocabulary);
  EXPECT_EQ(pieces, (std::vector<std::string>{" при", "вет", " мир"}));
  EXPECT_EQ(join_pieces(pieces), "привет мир");
  const std::vector<std::string> apostrophe = {"\u2581it", "\u2581'", "s"};
  EXPECT_EQ(join_pieces(apostrophe), "it's");
}

}  // namespace
}  // namespace quorvel::onnx
