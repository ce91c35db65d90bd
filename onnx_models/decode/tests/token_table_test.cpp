#include "decode/token_table.h"

#include <fstream>

#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace quorvel::onnx {
namespace {

TokenTable load_token_table(const std::string& content) {
  test_support::TempFolder folder;
  const auto path = folder.path() / "tokens.txt";
  std::ofstream(path, std::ios::binary) << content;
  auto table = load_tokens_file(path);
  EXPECT_TRUE(table.ok()) << table.error().display();
  return table.ok() ? table.value() : TokenTable{};
}

TEST(LoadTokensFile, SplitsEachLineAtItsLastWhiteSpace) {
  const TokenTable table = load_token_table(
      "a b 7\r\n"
      "x\t 8\n"
      "lonely\n"
      "y z\n"
      "\n"
      "  <unk> 0  \n"
      "\u3000ideo\u3000-3\n"
      "later 7\n"
      "big 99999999999999999999\n");
  EXPECT_EQ(table, (TokenTable{{-3, "ideo"}, {0, "<unk>"}, {7, "later"}, {8, "x\t"}}));
}

TEST(LoadTokensFile, AnUnreadableFileIsAnIoErrorWithTheSystemText) {
  const std::pair<std::string, std::string> cases[] = {
      {"/nonexistent/tokens.txt", "No such file or directory"}, {"/", "Is a directory"}};
  for (const auto& [path, text] : cases) {
    const auto result = load_tokens_file(path);
    ASSERT_FALSE(result.ok()) << path;
    EXPECT_EQ(result.error().kind, WrapError::Kind::Io);
    EXPECT_EQ(result.error().display(), text);
  }
}

TEST(DecodeBase64Token, DecodesOnlyCanonicalBase64OfUtf8) {
  struct Case {
    std::string stored;
    std::string after;
  };
  const Case cases[] = {
      {"QQ==", "A"},      {"aGk=", "hi"}, {"0L/RgNC4", "при"}, {"QQ", "QQ"},  // padding missing
      {"QR==", "QR=="},                                                       // unused bits set
      {"/w==", "/w=="},                                                       // byte 0xFF is not UTF-8
      {"a=b=", "a=b="},                                                       // padding inside
      {"<unk>", "<unk>"},
  };
  TokenTable table;
  for (std::size_t i = 0; i < std::size(cases); ++i) table[static_cast<std::int64_t>(i)] = cases[i].stored;
  decode_base64_token(table);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(table[static_cast<std::int64_t>(i)], cases[i].after) << cases[i].stored;
  }
}

}  // namespace
}  // namespace quorvel::onnx
