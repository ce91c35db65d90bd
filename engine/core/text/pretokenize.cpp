#include "core/text/pretokenize.h"

#include "core/text/byte_unicode.h"
#include "core/text/unicode.h"

namespace zelcor {
namespace {

using unicode::category_flags;

bool is_letter(uint32_t c) { return (category_flags(c) & unicode::LETTER) != 0; }
bool is_number(uint32_t c) { return (category_flags(c) & unicode::NUMBER) != 0; }
bool is_mark(uint32_t c) { return (category_flags(c) & unicode::MARK) != 0; }
bool is_white(uint32_t c) { return (category_flags(c) & unicode::WHITESPACE) != 0; }
bool is_newline(uint32_t c) { return c == 0x0A || c == 0x0D; }
bool is_other(uint32_t c) {
  return (category_flags(c) & (unicode::WHITESPACE | unicode::LETTER | unicode::NUMBER)) == 0;
}
uint32_t ascii_lower(uint32_t c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Code points with a text length; every rule returns the end of the piece starting at p,
// or 0 when it does not apply (a piece always has at least one code point).
struct Cps {
  const uint32_t* cp;
  size_t n;

  template <typename Pred>
  size_t run(size_t from, Pred pred) const {
    while (from < n && pred(cp[from])) ++from;
    return from;
  }
};

size_t contraction(const Cps& t, size_t p, bool fold_case) {
  if (t.cp[p] != '\'' || p + 1 >= t.n) return 0;
  const auto fold = [&](uint32_t c) { return fold_case ? ascii_lower(c) : c; };
  const uint32_t a = fold(t.cp[p + 1]);
  if (a == 's' || a == 't' || a == 'm' || a == 'd') return p + 2;
  if (p + 2 < t.n) {
    const uint32_t b = fold(t.cp[p + 2]);
    if ((a == 'r' && b == 'e') || (a == 'v' && b == 'e') || (a == 'l' && b == 'l')) return p + 3;
  }
  return 0;
}

// White rule of qwen2, granite and tekken.
size_t white_run(const Cps& t, size_t p) {
  if (!is_white(t.cp[p])) return 0;
  size_t r = p;
  size_t after_newline = 0;
  while (r < t.n && is_white(t.cp[r])) {
    if (is_newline(t.cp[r])) after_newline = r + 1;
    ++r;
  }
  if (after_newline != 0) return after_newline;
  if (r == t.n) return r;
  return r - p >= 2 ? r - 1 : p + 1;
}

// Letters of qwen2 and granite: an optional single leading non-letter, then letters.
size_t letter_word(const Cps& t, size_t p) {
  const uint32_t c = t.cp[p];
  if (is_newline(c) || is_number(c)) return 0;
  if (!is_letter(c) && !(p + 1 < t.n && is_letter(t.cp[p + 1]))) return 0;
  return t.run(p + 1, is_letter);
}

// Punctuation and symbols with an optional leading space.
size_t other_run(const Cps& t, size_t p) {
  const size_t q = t.cp[p] == ' ' ? p + 1 : p;
  if (q >= t.n || !is_other(t.cp[q])) return 0;
  return t.run(q, is_other);
}

size_t granite_number(const Cps& t, size_t p) {
  if (!is_number(t.cp[p])) return 0;
  size_t e = p + 1;
  while (e < t.n && e < p + 3 && is_number(t.cp[e])) ++e;
  return e;
}

std::vector<size_t> split_qwen2_like(const Cps& t, bool granite) {
  std::vector<size_t> ends;
  for (size_t p = 0; p < t.n;) {
    size_t e = contraction(t, p, true);
    if (e == 0) e = letter_word(t, p);
    if (e == 0) e = granite ? granite_number(t, p) : (is_number(t.cp[p]) ? p + 1 : 0);
    if (e == 0) {
      e = other_run(t, p);
      if (e != 0 && !granite) e = t.run(e, is_newline);
    }
    if (e == 0) e = white_run(t, p);
    if (e == 0) e = p + 1;
    ends.push_back(e);
    p = e;
  }
  return ends;
}

// tekken treats every letter outside ASCII as both upper- and lower-case.
bool upper_like(uint32_t c) { return is_mark(c) || (is_letter(c) && !(c >= 'a' && c <= 'z')); }
bool lower_like(uint32_t c) { return is_mark(c) || (is_letter(c) && !(c >= 'A' && c <= 'Z')); }

bool prefixable(const Cps& t, size_t p) {
  return p < t.n && !is_letter(t.cp[p]) && !is_number(t.cp[p]) && !is_newline(t.cp[p]);
}

size_t match_lower_word(const Cps& t, size_t s) {
  const size_t u = t.run(s, upper_like);
  if (u < t.n && lower_like(t.cp[u])) return t.run(u, lower_like);
  for (size_t k = u; k > s; --k) {
    if (lower_like(t.cp[k - 1])) return k;
  }
  return 0;
}

size_t match_upper_word(const Cps& t, size_t s) {
  if (s >= t.n || !upper_like(t.cp[s])) return 0;
  return t.run(t.run(s, upper_like), lower_like);
}

std::vector<size_t> split_tekken(const Cps& t) {
  std::vector<size_t> ends;
  for (size_t p = 0; p < t.n;) {
    const uint32_t c = t.cp[p];
    size_t e = prefixable(t, p) ? match_lower_word(t, p + 1) : 0;
    if (e == 0) e = match_lower_word(t, p);
    if (e == 0 && prefixable(t, p)) e = match_upper_word(t, p + 1);
    if (e == 0) e = match_upper_word(t, p);
    if (e == 0 && is_number(c)) e = p + 1;
    if (e == 0) {
      const size_t q = (c == ' ' && p + 1 < t.n && is_other(t.cp[p + 1])) ? p + 1 : p;
      if (is_other(t.cp[q])) {
        e = t.run(t.run(q, is_other), [](uint32_t x) { return is_newline(x) || x == '/'; });
      }
    }
    if (e == 0) e = white_run(t, p);
    if (e == 0) e = p + 1;
    ends.push_back(e);
    p = e;
  }
  return ends;
}

std::vector<std::string> build_pieces(const std::vector<uint32_t>& cps, const std::vector<size_t>& ends,
                                      bool byte_level) {
  std::vector<std::string> pieces;
  pieces.reserve(ends.size());
  size_t start = 0;
  for (size_t end : ends) {
    std::string utf8;
    for (size_t i = start; i < end; ++i) utf8 += unicode::encode_utf8(cps[i]);
    if (byte_level) {
      std::string spelled;
      for (char b : utf8) spelled += byte_to_unicode(static_cast<uint8_t>(b));
      utf8 = std::move(spelled);
    }
    pieces.push_back(std::move(utf8));
    start = end;
  }
  return pieces;
}

}  // namespace

std::vector<size_t> split_gpt2(const uint32_t* cps, size_t n) {
  const Cps t{cps, n};
  std::vector<size_t> ends;
  for (size_t p = 0; p < n;) {
    const uint32_t c = cps[p];
    size_t e = contraction(t, p, false);
    if (e == 0) {
      const size_t q = c == ' ' ? p + 1 : p;
      if (q < n) {
        if (is_letter(cps[q])) {
          e = t.run(q, is_letter);
        } else if (is_number(cps[q])) {
          e = t.run(q, is_number);
        } else if (is_other(cps[q])) {
          e = t.run(q, is_other);
        }
      }
    }
    if (e == 0 && is_white(c)) {
      const size_t r = t.run(p, is_white);
      e = (r == n) ? r : (r - p >= 2 ? r - 1 : p + 1);
    }
    if (e == 0) e = p + 1;
    ends.push_back(e);
    p = e;
  }
  return ends;
}

std::vector<std::string> pretokenize_gpt2(std::string_view text) {
  const auto cps = unicode::to_code_points(text);
  return build_pieces(cps, split_gpt2(cps.data(), cps.size()), true);
}

std::vector<std::string> pretokenize_gpt2_raw(std::string_view text) {
  const auto cps = unicode::to_code_points(text);
  return build_pieces(cps, split_gpt2(cps.data(), cps.size()), false);
}

std::vector<std::string> pretokenize_qwen2(std::string_view text) {
  const auto cps = unicode::to_code_points(text);
  return build_pieces(cps, split_qwen2_like(Cps{cps.data(), cps.size()}, false), true);
}

std::vector<std::string> pretokenize_granite(std::string_view text) {
  const auto cps = unicode::to_code_points(text);
  return build_pieces(cps, split_qwen2_like(Cps{cps.data(), cps.size()}, true), true);
}

std::vector<std::string> pretokenize_tekken(std::string_view text) {
  const auto cps = unicode::to_code_points(text);
  return build_pieces(cps, split_tekken(Cps{cps.data(), cps.size()}), true);
}

}  // namespace zelcor
