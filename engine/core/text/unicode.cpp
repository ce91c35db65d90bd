#include "core/text/unicode.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <unordered_set>

#include "core/text/unicode_category_ranges.h"

namespace zelcor::unicode {
namespace {

[[noreturn]] void fail(const char* what) { throw std::invalid_argument(std::string("zelcor::unicode: ") + what); }

bool is_continuation(std::string_view text, size_t pos) {
  return pos < text.size() && (static_cast<uint8_t>(text[pos]) & 0xC0) == 0x80;
}

uint32_t continuation_bits(std::string_view text, size_t pos) { return static_cast<uint8_t>(text[pos]) & 0x3F; }

std::unordered_set<uint32_t> init_whitespace_set() {
  std::unordered_set<uint32_t> set = {0x0020, 0x0085, 0x00A0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  for (uint32_t c = 0x0009; c <= 0x000D; ++c) set.insert(c);
  for (uint32_t c = 0x2000; c <= 0x200A; ++c) set.insert(c);
  return set;
}

const std::unordered_set<uint32_t>& whitespace_set() {
  static const std::unordered_set<uint32_t> set = init_whitespace_set();
  return set;
}

constexpr uint32_t kDenseSize = 0x10000;

std::vector<CategoryFlags> build_category_table() {
  std::vector<CategoryFlags> table(kDenseSize, 0);
  for (size_t k = 1; k < kCategoryRanges.size(); ++k) {
    const CategoryRange& prev = kCategoryRanges[k - 1];
    const uint32_t end = std::min(kCategoryRanges[k].first, kDenseSize);
    std::fill(table.begin() + prev.first, table.begin() + end, prev.flags);
    if (kCategoryRanges[k].first >= kDenseSize) break;
  }
  for (uint32_t c : whitespace_set()) {
    if (c < kDenseSize) table[c] |= WHITESPACE;
  }
  return table;
}

const std::vector<CategoryFlags>& dense_table() {
  static const std::vector<CategoryFlags> table = build_category_table();
  return table;
}

}  // namespace

size_t utf8_sequence_length(uint8_t lead) {
  static constexpr std::array<uint8_t, 16> kLengths = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 3, 4};
  return kLengths[lead >> 4];
}

// Overlong forms, surrogates and values above U+10FFFF are refused, so that a text checked
// byte by byte cannot spell other characters once decoded.
uint32_t decode_utf8(std::string_view text, size_t& pos) {
  const uint8_t b = static_cast<uint8_t>(text.at(pos));
  if (b < 0x80) {
    pos += 1;
    return b;
  }
  if ((b & 0xE0) == 0xC0) {
    if (!is_continuation(text, pos + 1)) fail("malformed UTF-8 (2-byte)");
    const uint32_t cp = (b & 0x1Fu) << 6 | continuation_bits(text, pos + 1);
    if (cp < 0x80) fail("malformed UTF-8 (2-byte)");
    pos += 2;
    return cp;
  }
  if ((b & 0xF0) == 0xE0) {
    if (!is_continuation(text, pos + 1) || !is_continuation(text, pos + 2)) fail("malformed UTF-8 (3-byte)");
    const uint32_t cp = (b & 0x0Fu) << 12 | continuation_bits(text, pos + 1) << 6 | continuation_bits(text, pos + 2);
    if (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF)) fail("malformed UTF-8 (3-byte)");
    pos += 3;
    return cp;
  }
  if ((b & 0xF8) == 0xF0) {
    if (!is_continuation(text, pos + 1) || !is_continuation(text, pos + 2) || !is_continuation(text, pos + 3)) {
      fail("malformed UTF-8 (4-byte)");
    }
    const uint32_t cp = (b & 0x07u) << 18 | continuation_bits(text, pos + 1) << 12 |
                        continuation_bits(text, pos + 2) << 6 | continuation_bits(text, pos + 3);
    if (cp < 0x10000) fail("malformed UTF-8 (4-byte)");
    if (cp > 0x10FFFF) fail("codepoint out of range");
    pos += 4;
    return cp;
  }
  fail("malformed UTF-8 lead byte");
}

std::string encode_utf8(uint32_t cp) {
  if (cp > 0x10FFFF) fail("codepoint out of range");
  std::string out;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | cp >> 6));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | cp >> 12));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | cp >> 18));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
  return out;
}

std::vector<uint32_t> to_code_points(std::string_view text) {
  std::vector<uint32_t> cps;
  cps.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) cps.push_back(decode_utf8(text, pos));
  return cps;
}

CategoryFlags category_flags(uint32_t cp) {
  if (cp < kDenseSize) return dense_table()[cp];
  // Last entry whose first code point is not above cp.
  const auto it = std::upper_bound(kCategoryRanges.begin(), kCategoryRanges.end(), cp,
                                   [](uint32_t c, const CategoryRange& r) { return c < r.first; });
  CategoryFlags flags = std::prev(it)->flags;
  if (whitespace_set().count(cp) != 0) flags |= WHITESPACE;
  return flags;
}

}  // namespace zelcor::unicode
