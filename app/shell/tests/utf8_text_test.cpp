#include "shell/utf8_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::shell {
namespace {

TEST(Utf8TextTest, ValidityFollowsTheEncodingRules) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  for (const auto& c : std::vector<Case>{{"", true},
                                         {"plain", true},
                                         {"\xC3\xA9\xE2\x80\x94\xF0\x9F\x8E\xA4", true},
                                         {"\xFF", false},
                                         {"\xC0\xAF", false},          // overlong
                                         {"\xED\xA0\x80", false},      // surrogate
                                         {"\xF4\x90\x80\x80", false},  // past U+10FFFF
                                         {"\xE2\x80", false}}) {       // truncated
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
  }
  EXPECT_EQ(utf8_lossy("a\xFF"
                       "b\xE2\x80"),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Utf8TextTest, TrimmingRemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_whitespace(" \t\nword  word\r\n"), "word  word");
  EXPECT_EQ(trim_unicode_whitespace("\xE3\x80\x80\xC2\xA0x\xE2\x80\x83"), "x");  // U+3000, U+00A0, U+2003
  EXPECT_EQ(trim_unicode_whitespace("\xC3\xA9"), "\xC3\xA9");
  EXPECT_EQ(trim_unicode_whitespace(" \xE2\x80\xA8 "), "");  // U+2028
}

}  // namespace
}  // namespace quorvel::shell
