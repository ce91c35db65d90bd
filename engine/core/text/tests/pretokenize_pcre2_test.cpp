// The pre-tokenizers against PCRE2 running each scheme's published split regex, on random
// texts drawn from characters that PCRE2's Unicode tables and ours classify alike.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/text/byte_unicode.h"
#include "core/text/pretokenize.h"
#include "core/text/unicode.h"

namespace zelcor {
namespace {

using Pieces = std::vector<std::string>;

class Regex {
 public:
  explicit Regex(const std::string& pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.c_str()), pattern.size(), PCRE2_UTF | PCRE2_UCP,
                          &error, &offset, nullptr);
    EXPECT_NE(code_, nullptr) << "pattern error " << error << " at " << offset << ": " << pattern;
    data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
  }
  ~Regex() {
    pcre2_match_data_free(data_);
    pcre2_code_free(code_);
  }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // Length of the match anchored at `start`, or -1.
  long match_at(const std::string& text, size_t start) const {
    const int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start,
                               PCRE2_ANCHORED | PCRE2_NO_UTF_CHECK, data_, nullptr);
    if (rc < 0) return -1;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data_);
    return static_cast<long>(ov[1] - ov[0]);
  }

  bool matches_whole(const std::string& text) const {
    return match_at(text, 0) == static_cast<long>(text.size());
  }

  Pieces split(const std::string& text) const {
    Pieces pieces;
    for (size_t pos = 0; pos < text.size();) {
      const long len = match_at(text, pos);
      if (len <= 0) {
        ADD_FAILURE() << "regex does not cover " << testing::PrintToString(text) << " at " << pos;
        return pieces;
      }
      pieces.push_back(text.substr(pos, static_cast<size_t>(len)));
      pos += static_cast<size_t>(len);
    }
    return pieces;
  }

 private:
  pcre2_code* code_ = nullptr;
  pcre2_match_data* data_ = nullptr;
};

std::string unspell_piece(const std::string& piece) {
  std::string out;
  for (size_t i = 0; i < piece.size();) {
    const size_t len = std::min(unicode::utf8_sequence_length(static_cast<uint8_t>(piece[i])), piece.size() - i);
    out.push_back(static_cast<char>(unicode_byte_for(std::string_view(piece).substr(i, len))));
    i += len;
  }
  return out;
}

// Whether PCRE2 and our tables agree on every class the schemes test for `cp`.
class Classifier {
 public:
  bool agrees(uint32_t cp, bool case_split) const {
    const std::string ch = unicode::encode_utf8(cp);
    const unicode::CategoryFlags f = unicode::category_flags(cp);
    if (letter_.matches_whole(ch) != ((f & unicode::LETTER) != 0)) return false;
    if (number_.matches_whole(ch) != ((f & unicode::NUMBER) != 0)) return false;
    if (mark_.matches_whole(ch) != ((f & unicode::MARK) != 0)) return false;
    if (space_.matches_whole(ch) != ((f & unicode::WHITESPACE) != 0)) return false;
    // Cased letters outside ASCII are both cases to tekken, one case to its regex.
    if (case_split && cp >= 0x80 && cased_.matches_whole(ch)) return false;
    return true;
  }

 private:
  Regex letter_{"\\p{L}"};
  Regex number_{"\\p{N}"};
  Regex mark_{"\\p{M}"};
  Regex space_{"\\s"};
  Regex cased_{"[\\p{Lu}\\p{Ll}\\p{Lt}]"};
};

// Random texts with enough words, numbers, contractions and white space to exercise every
// rule, plus characters from the agreeing part of the rest of Unicode.
class TextSource {
 public:
  TextSource(bool case_split, uint32_t seed) : rng_(seed) {
    fragments_ = {"a", "Z", "hello", "World", "XMLParser", "'s", "'S", "'re", "'VE", "'ll", "'d", "'m", "'t", "'x",
                  "'", " ", "  ", "   ", "\t", "\n", "\r\n", "\n\n", " \n", "1", "42", "1234567", "!", "?!",
                  "...", "/", ",", "-", "\"", "(", ")", "$", "\xE2\x80\x94", "\xC2\xA0", "\xE3\x80\x80"};
    if (!case_split) fragments_.insert(fragments_.end(), {"\xC3\xA9", "\xC3\x89t\xC3\xA9"});
    const Classifier classifier;
    std::uniform_int_distribution<uint32_t> any(0x80, 0x10FFFF);
    while (wide_.size() < 400) {
      const uint32_t cp = any(rng_) % 4 == 0 ? any(rng_) : 0x80 + any(rng_) % 0x3000;
      if (cp >= 0xD800 && cp <= 0xDFFF) continue;
      // PCRE2 folds U+017F (long s) to s inside the regexes' caseless contractions.
      if (cp == 0x17F) continue;
      if (classifier.agrees(cp, case_split)) wide_.push_back(unicode::encode_utf8(cp));
    }
    // The pool must reach every class the scanners tell apart.
    std::map<unicode::CategoryFlags, int> classes;
    for (const auto& ch : wide_) ++classes[unicode::category_flags(unicode::to_code_points(ch)[0]) & 0xFF];
    for (unicode::CategoryFlags f : {unicode::LETTER, unicode::NUMBER, unicode::MARK, unicode::PUNCTUATION,
                                     unicode::SYMBOL, unicode::OTHER}) {
      EXPECT_GE(classes[f], 3) << "class " << f;
    }
  }

  std::string next() {
    std::uniform_int_distribution<size_t> length(1, 12);
    std::uniform_int_distribution<size_t> fragment(0, fragments_.size() - 1);
    std::uniform_int_distribution<size_t> wide(0, wide_.size() - 1);
    std::string text;
    for (size_t n = length(rng_); n > 0; --n) text += rng_() % 4 == 0 ? wide_[wide(rng_)] : fragments_[fragment(rng_)];
    return text;
  }

 private:
  std::mt19937 rng_;
  std::vector<std::string> fragments_;
  std::vector<std::string> wide_;
};

void expect_same_split(const char* name, const std::function<Pieces(std::string_view)>& scheme,
                       const std::string& pattern, bool case_split) {
  const Regex regex(pattern);
  TextSource source(case_split, 20261215);
  for (int i = 0; i < 3000; ++i) {
    const std::string text = source.next();
    Pieces ours;
    for (const auto& piece : scheme(text)) ours.push_back(unspell_piece(piece));
    ASSERT_EQ(ours, regex.split(text)) << name << " on " << testing::PrintToString(text);
  }
}

TEST(PretokenizeAgainstPcre2, Gpt2) {
  expect_same_split("gpt2", pretokenize_gpt2,
                    R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)", false);
}

TEST(PretokenizeAgainstPcre2, Gpt2Raw) {
  const Regex regex(R"('s|'t|'re|'ve|'m|'ll|'d| ?\p{L}+| ?\p{N}+| ?[^\s\p{L}\p{N}]+|\s+(?!\S)|\s+)");
  TextSource source(false, 7);
  for (int i = 0; i < 500; ++i) {
    const std::string text = source.next();
    ASSERT_EQ(pretokenize_gpt2_raw(text), regex.split(text)) << testing::PrintToString(text);
  }
}

TEST(PretokenizeAgainstPcre2, Qwen2) {
  expect_same_split(
      "qwen2", pretokenize_qwen2,
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}| ?[^\s\p{L}\p{N}]+[\r\n]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
      false);
}

TEST(PretokenizeAgainstPcre2, Granite) {
  expect_same_split(
      "granite", pretokenize_granite,
      R"((?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\r\n\p{L}\p{N}]?\p{L}+|\p{N}{1,3}| ?[^\s\p{L}\p{N}]+|\s*[\r\n]+|\s+(?!\S)|\s+)",
      false);
}

TEST(PretokenizeAgainstPcre2, Tekken) {
  expect_same_split("tekken", pretokenize_tekken,
                    R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]*[\p{Ll}\p{Lm}\p{Lo}\p{M}]+|)"
                    R"([^\r\n\p{L}\p{N}]?[\p{Lu}\p{Lt}\p{Lm}\p{Lo}\p{M}]+[\p{Ll}\p{Lm}\p{Lo}\p{M}]*|)"
                    R"(\p{N}| ?[^\s\p{L}\p{N}]+[\r\n/]*|\s*[\r\n]+|\s+(?!\S)|\s+)",
                    true);
}

}  // namespace
}  // namespace zelcor
