#include "core/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::core {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

TEST(Utf8Test, EachMaximalIllFormedSubpartBecomesOneReplacement) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string lossy;
  };
  const std::string r = R;
  const std::vector<Case> cases{
      {"empty", "", ""},
      {"ascii", "plain", "plain"},
      {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"highest code points", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF", "\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},
      {"byte that starts nothing", "ab\xFF" "cd", "ab" + r + "cd"},
      {"lone continuation", "\x80", r},
      {"two continuations", "\x80\xBF", r + r},
      {"truncated at the end", "\xE2\x82", r},
      {"truncated before ascii", "\xE2\x82x", r + "x"},
      {"truncated four-byte", "\xF0\x9F\x98", r},
      {"lead at the end", "\xC3", r},
      {"lead before a sequence", "\xC3\xC3\xA9", r + "\xC3\xA9"},
      {"truncated before a sequence", "\xE2\x82\xE2\x82\xAC", r + "\xE2\x82\xAC"},
      {"surrogate: each byte", "\xED\xA0\x80", r + r + r},
      {"overlong two-byte", "\xC0\xAF", r + r},
      {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"leads that never start a sequence", "\xF5\x80\xF8", r + r + r},
      {"the standard's mixed example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       "a" + r + r + r + "b" + r + "c" + r + r + "d"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8_lossy(c.bytes), c.lossy);
    EXPECT_EQ(is_valid_utf8(c.bytes), c.lossy == c.bytes);
  }
}

TEST(Utf8Test, UnitsGiveTheirLengthAndCodePoint) {
  struct Case {
    std::string bytes;
    Utf8Unit unit;
  };
  const std::vector<Case> cases{{"A", {1, true, 0x41}},
                                {"\xC3\xA9", {2, true, 0xE9}},
                                {"\xE2\x82\xAC", {3, true, 0x20AC}},
                                {"\xF0\x9F\x98\x80", {4, true, 0x1F600}},
                                {"\xE2\x82", {2, false, 0}},
                                {"\xF0\x9F\x98x", {3, false, 0}},
                                {"\xE0\x9F\x80", {1, false, 0}},
                                {"\xFF", {1, false, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Utf8Unit unit = next_utf8_unit(c.bytes);
    EXPECT_EQ(unit.length, c.unit.length);
    EXPECT_EQ(unit.valid, c.unit.valid);
    EXPECT_EQ(unit.code_point, c.unit.code_point);
  }
}

TEST(Utf8Test, TrimmingRemovesUnicodeWhiteSpaceAtBothEnds) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {" \t\nword  word\r\n", "word  word"},
      {"\xE3\x80\x80\xC2\xA0x\xE2\x80\x83", "x"},  // U+3000, U+00A0, U+2003
      {"\xC3\xA9", "\xC3\xA9"},
      {" \xE2\x80\xA8 ", ""},  // U+2028
      {"x\xE2\x80\x8B", "x\xE2\x80\x8B"},  // U+200B is not white space
      {"\x85x", "\x85x"},  // a lone byte 0x85 is not U+0085
  };
  for (const auto& [text, trimmed] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(trim_unicode_whitespace(text), trimmed);
  }
}

}  // namespace
}  // namespace quorvel::core
