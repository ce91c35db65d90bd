#include "core/text/pretokenize.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/text/byte_unicode.h"

namespace zelcor {
namespace {

using Pieces = std::vector<std::string>;
using Scheme = std::function<Pieces(std::string_view)>;

// Byte-level pieces back to plain text, so that the tables read as plain strings.
std::string unspell(const std::string& piece) {
  std::string out;
  for (size_t i = 0; i < piece.size();) {
    size_t len = 1;
    while (len <= 2 && i + len < piece.size() && (static_cast<uint8_t>(piece[i + len]) & 0xC0) == 0x80) ++len;
    const int b = unicode_byte_for(std::string_view(piece).substr(i, len));
    EXPECT_GE(b, 0) << "not in the byte alphabet: " << piece;
    out.push_back(static_cast<char>(b));
    i += len;
  }
  return out;
}

Pieces plain(const Scheme& scheme, const std::string& text) {
  Pieces out;
  for (const auto& p : scheme(text)) out.push_back(unspell(p));
  return out;
}

const Scheme gpt2 = pretokenize_gpt2;
const Scheme qwen2 = pretokenize_qwen2;
const Scheme granite = pretokenize_granite;
const Scheme tekken = pretokenize_tekken;

TEST(Pretokenize, SchemeTable) {
  const struct {
    const char* name;
    Scheme scheme;
    std::string text;
    Pieces pieces;
  } cases[] = {
      {"gpt2", gpt2, "I'm here", {"I", "'m", " here"}},
      {"gpt2", gpt2, "I'M", {"I", "'", "M"}},
      {"gpt2", gpt2, "we're they'll you've 'd", {"we", "'re", " they", "'ll", " you", "'ve", " '", "d"}},
      {"qwen2", qwen2, "I'M", {"I", "'M"}},
      {"qwen2", qwen2, "I'm here", {"I", "'m", " here"}},
      {"gpt2", gpt2, "a   b", {"a", "  ", " b"}},
      {"gpt2", gpt2, "a   ", {"a", "   "}},
      {"qwen2", qwen2, "a   ", {"a", "   "}},
      {"granite", granite, "a   ", {"a", "   "}},
      {"tekken", tekken, "a   ", {"a", "   "}},
      {"gpt2", gpt2, "1234567", {"1234567"}},
      {"gpt2", gpt2, "x 42!? ok", {"x", " 42", "!?", " ok"}},
      {"qwen2", qwen2, "1234567", {"1", "2", "3", "4", "5", "6", "7"}},
      {"tekken", tekken, "1234567", {"1", "2", "3", "4", "5", "6", "7"}},
      {"granite", granite, "1234567", {"123", "456", "7"}},
      {"granite", granite, "12 3456", {"12", " ", "345", "6"}},
      {"qwen2", qwen2, "!\n\nx", {"!\n\n", "x"}},
      {"tekken", tekken, "!\n\nx", {"!\n\n", "x"}},
      {"granite", granite, "!\n\nx", {"!", "\n\n", "x"}},
      {"qwen2", qwen2, " \t\n x", {" \t\n", " x"}},
      {"qwen2", qwen2, "a  \tb", {"a", "  ", "\tb"}},
      {"qwen2", qwen2, " ?!x", {" ?!", "x"}},
      {"tekken", tekken, "XMLParser", {"XMLParser"}},
      {"tekken", tekken, "helloWorld", {"hello", "World"}},
      {"tekken", tekken, " Hello", {" Hello"}},
      {"tekken", tekken, "ABC def", {"ABC", " def"}},
      {"tekken", tekken, "a/b:\n/c", {"a", "/b", ":\n/", "c"}},
      {"tekken", tekken, "I'm", {"I", "'m"}},
      {"tekken", tekken, "\xC3\x89t\xC3\xA9", {"\xC3\x89t\xC3\xA9"}},
      {"gpt2", gpt2, "", {}},
      {"tekken", tekken, "", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain(c.scheme, c.text), c.pieces) << c.name << " on " << testing::PrintToString(c.text);
  }
}

TEST(Pretokenize, PiecesAreSpelledInTheByteAlphabet) {
  EXPECT_EQ(pretokenize_gpt2("\xC3\xA9"), Pieces{"\xC3\x83\xC2\xA9"});  // U+00C3 U+00A9
  EXPECT_EQ(pretokenize_gpt2(" x"), Pieces{"\xC4\xA0x"});               // U+0120 x
  EXPECT_EQ(pretokenize_qwen2("!\n"), Pieces{"!\xC4\x8A"});             // ! U+010A
  EXPECT_EQ(pretokenize_gpt2_raw(" x\xC3\xA9"), Pieces{" x\xC3\xA9"});
  EXPECT_EQ(split_gpt2(nullptr, 0), std::vector<size_t>{});
}

TEST(Pretokenize, MalformedTextRaises) {
  for (const Scheme& s : {gpt2, qwen2, granite, tekken, Scheme(pretokenize_gpt2_raw)}) {
    EXPECT_THROW(s("ok \xFF"), std::invalid_argument);
  }
}

TEST(ByteAlphabet, MapsAll256BytesOneToOne) {
  EXPECT_EQ(byte_to_code_point(0), 0x100u);
  EXPECT_EQ(byte_to_code_point(' '), 0x120u);
  EXPECT_EQ(byte_to_code_point('\n'), 0x10Au);
  EXPECT_EQ(byte_to_code_point('!'), 0x21u);
  EXPECT_EQ(byte_to_code_point(127), 0x121u);
  EXPECT_EQ(byte_to_code_point(173), 0x143u);
  EXPECT_EQ(byte_to_code_point(174), 174u);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(unicode_byte_for(byte_to_unicode(static_cast<uint8_t>(b))), b);
  EXPECT_EQ(unicode_byte_for(" "), -1);          // U+0020 is not in the alphabet
  EXPECT_EQ(unicode_byte_for("ab"), -1);         // two code points
  EXPECT_EQ(unicode_byte_for("\xC4"), -1);       // malformed
  EXPECT_EQ(unicode_byte_for(""), -1);
  EXPECT_EQ(unicode_byte_for("\xC5\x84"), -1);   // U+0144, one past the shifted range
}

}  // namespace
}  // namespace zelcor
