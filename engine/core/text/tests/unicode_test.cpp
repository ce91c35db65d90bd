#include "core/text/unicode.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/text/unicode_category_ranges.h"

namespace zelcor::unicode {
namespace {

std::string decode_error(const std::string& bytes) {
  try {
    to_code_points(bytes);
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
  return "no error";
}

TEST(Utf8Decode, MalformedSequencesAreRefusedWithTheirTexts) {
  const struct {
    std::string bytes;
    const char* message;
  } cases[] = {
      {"a\xC3", "zelcor::unicode: malformed UTF-8 (2-byte)"},
      {"\xE2\x82x", "zelcor::unicode: malformed UTF-8 (3-byte)"},
      {"\xF0\x9F\x98", "zelcor::unicode: malformed UTF-8 (4-byte)"},
      {"\x80", "zelcor::unicode: malformed UTF-8 lead byte"},
      {"\xFF", "zelcor::unicode: malformed UTF-8 lead byte"},
      {"\xF8\x80\x80\x80\x80", "zelcor::unicode: malformed UTF-8 lead byte"},
      // Overlong forms and surrogates would let a checked text spell other characters.
      {std::string("\xC0\x80", 2), "zelcor::unicode: malformed UTF-8 (2-byte)"},
      {"\xC1\xBC", "zelcor::unicode: malformed UTF-8 (2-byte)"},
      {"\xE0\x80\xBC", "zelcor::unicode: malformed UTF-8 (3-byte)"},
      {"\xED\xA0\x80", "zelcor::unicode: malformed UTF-8 (3-byte)"},
      {"\xF0\x80\x80\xBC", "zelcor::unicode: malformed UTF-8 (4-byte)"},
      {"\xF4\x90\x80\x80", "zelcor::unicode: codepoint out of range"},
      {"\xF7\xBF\xBF\xBF", "zelcor::unicode: codepoint out of range"},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_error(c.bytes), c.message) << testing::PrintToString(c.bytes);
}

TEST(Utf8Decode, WellFormedTextDecodesAndAdvances) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF";
  EXPECT_EQ(to_code_points(text), (std::vector<uint32_t>{'a', 0xE9, 0x20AC, 0x1F600, 0xD7FF, 0xE000, 0x10FFFF}));
  size_t pos = 1;
  EXPECT_EQ(decode_utf8(text, pos), 0xE9u);
  EXPECT_EQ(pos, 3u);
  EXPECT_TRUE(to_code_points("").empty());
}

TEST(Utf8Encode, LengthsAtTheBoundariesAndRoundTrip) {
  const struct {
    uint32_t cp;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')}, {0x7F, "\x7F"},          {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},          {0x800, "\xE0\xA0\x80"}, {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"}, {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encode_utf8(c.cp), c.bytes) << c.cp;
    if (c.cp >= 0x80) {
      EXPECT_EQ(utf8_sequence_length(static_cast<uint8_t>(c.bytes[0])), c.bytes.size());
      EXPECT_EQ(to_code_points(c.bytes), std::vector<uint32_t>{c.cp});
    }
  }
  try {
    encode_utf8(0x110000);
    ADD_FAILURE() << "U+110000 encoded";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "zelcor::unicode: codepoint out of range");
  }
}

TEST(Utf8SequenceLength, FromTheHighFourBits) {
  EXPECT_EQ(utf8_sequence_length(0x41), 1u);
  EXPECT_EQ(utf8_sequence_length(0x80), 1u);
  EXPECT_EQ(utf8_sequence_length(0xBF), 1u);
  EXPECT_EQ(utf8_sequence_length(0xC0), 2u);
  EXPECT_EQ(utf8_sequence_length(0xDF), 2u);
  EXPECT_EQ(utf8_sequence_length(0xE0), 3u);
  EXPECT_EQ(utf8_sequence_length(0xF0), 4u);
  EXPECT_EQ(utf8_sequence_length(0xFF), 4u);
}

TEST(CategoryFlags, KnownCodePoints) {
  const struct {
    uint32_t cp;
    CategoryFlags flags;
  } cases[] = {
      {0x0000, OTHER},
      {0x0009, OTHER | WHITESPACE},
      {0x0020, SEPARATOR | WHITESPACE},
      {0x0021, PUNCTUATION},
      {0x0024, SYMBOL},
      {0x0030, NUMBER},
      {0x0041, LETTER},
      {0x0085, OTHER | WHITESPACE},
      {0x00A0, SEPARATOR | WHITESPACE},
      {0x0300, MARK},
      {0x0661, NUMBER},
      {0x1680, SEPARATOR | WHITESPACE},
      {0x200B, OTHER},
      {0x2028, SEPARATOR | WHITESPACE},
      {0x3000, SEPARATOR | WHITESPACE},
      {0xD800, OTHER},
      {0xFFFE, UNASSIGNED},
      {0x1C89, UNASSIGNED},  // first assigned in Unicode 16.0
      {0x1F600, SYMBOL},
      {0x2EBF0, LETTER},     // CJK Extension I, new in 15.1
      {0x2EE5D, LETTER},
      {0x2EE5E, UNASSIGNED},
      {0x2FFC, SYMBOL},      // new in 15.1
      {0x31EF, SYMBOL},      // new in 15.1
      {0x100000, OTHER},
      {0x10FFFF, UNASSIGNED},
      {0x110000, 0},
      {0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(category_flags(c.cp), c.flags) << std::hex << "U+" << c.cp;
}

TEST(CategoryFlags, TableIsSortedRunLengthWithSentinel) {
  ASSERT_EQ(kCategoryRanges.size(), 2273u);
  EXPECT_EQ(kCategoryRanges.front().first, 0u);
  EXPECT_EQ(kCategoryRanges.back().first, 0x110000u);
  EXPECT_EQ(kCategoryRanges.back().flags, 0);
  for (size_t k = 1; k < kCategoryRanges.size(); ++k) {
    EXPECT_LT(kCategoryRanges[k - 1].first, kCategoryRanges[k].first);
    EXPECT_NE(kCategoryRanges[k - 1].flags, kCategoryRanges[k].flags);
  }
  // Dense lookups below U+10000 and binary-search lookups above agree with the ranges,
  // and exactly one category bit is set everywhere.
  for (size_t k = 0; k + 1 < kCategoryRanges.size(); ++k) {
    for (uint32_t cp : {kCategoryRanges[k].first, kCategoryRanges[k + 1].first - 1}) {
      const CategoryFlags f = category_flags(cp) & ~WHITESPACE;
      EXPECT_EQ(f, kCategoryRanges[k].flags) << std::hex << cp;
      EXPECT_TRUE(f != 0 && (f & (f - 1)) == 0) << std::hex << cp;
    }
  }
}

TEST(CategoryFlags, WhiteSpaceSetHasTwentyFiveMembers) {
  int count = 0;
  for (uint32_t cp = 0; cp < 0x110000; ++cp) count += (category_flags(cp) & WHITESPACE) != 0;
  EXPECT_EQ(count, 25);
}

}  // namespace
}  // namespace zelcor::unicode
