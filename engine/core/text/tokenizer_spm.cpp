#include <algorithm>

#include "zelcor.h"
#include "core/text/tokenizer.h"

namespace zelcor {
namespace {

constexpr std::string_view kWordStart = "\xE2\x96\x81";  // U+2581, a space

bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }

// Byte length of the character at `i`: one byte below 0x80, otherwise the lead byte with
// all directly following continuation bytes.
size_t character_length(std::string_view s, size_t i) {
  size_t len = 1;
  if (static_cast<uint8_t>(s[i]) >= 0x80) {
    while (i + len < s.size() && is_continuation(static_cast<uint8_t>(s[i + len]))) ++len;
  }
  return len;
}

uint32_t character_value(std::string_view ch) {
  const auto lead = static_cast<uint8_t>(ch[0]);
  const uint32_t mask = ch.size() == 2 ? 0x1F : ch.size() == 3 ? 0x0F : 0x07;
  uint32_t value = lead & mask;
  for (size_t k = 1; k < ch.size(); ++k) value = value << 6 | (static_cast<uint8_t>(ch[k]) & 0x3F);
  return value;
}

std::string normalise(std::string_view text) {
  static constexpr const char* kLigatures[] = {"ff", "fi", "fl", "ffi", "ffl"};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b < 0x80) {
      out.push_back(b == '\t' || b == '\n' || b == '\r' ? ' ' : static_cast<char>(b));
      ++i;
      continue;
    }
    const size_t len = character_length(text, i);
    const std::string_view ch = text.substr(i, len);
    const uint32_t v = character_value(ch);
    if (v == 0x00A0 || v == 0x3000) {
      out.push_back(' ');
    } else if (v == 0x2026) {
      out += "...";
    } else if (v >= 0xFF01 && v <= 0xFF5E) {
      out.push_back(static_cast<char>(v - 0xFEE0));
    } else if (v >= 0xFB00 && v <= 0xFB04) {
      out += kLigatures[v - 0xFB00];
    } else {
      out.append(ch);
    }
    i += len;
  }
  return out;
}

std::string collapse_spaces(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out.push_back(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Pieces of the form <|...|> and the bos and eos pieces act as control pieces when the
// vocabulary carries no token types.
bool looks_like_control(const Tokenizer& tok, const std::string& piece, int32_t id) {
  const bool bar_delimited = piece.size() >= 4 && piece.front() == '<' && piece.back() == '>' && piece[1] == '|' &&
                             piece[piece.size() - 2] == '|';
  return bar_delimited || id == tok.bos_id || id == tok.eos_id;
}

}  // namespace

zelcor_status Tokenizer::encode_spm(std::string_view text, std::vector<int32_t>& out, int32_t first_id, int32_t end_id,
                              bool collapse) const {
  out.clear();
  if (model != "unigram" && model != "bpe") return ZELCOR_ERR_NOT_IMPLEMENTED;

  std::string normalised = normalise(text);
  if (collapse) normalised = collapse_spaces(normalised);
  if (normalised.empty()) return ZELCOR_OK;

  const auto n = static_cast<int32_t>(pieces.size());
  const int32_t begin = std::max(first_id, 0);
  const int32_t end = (end_id < 0 || end_id >= n) ? n : end_id;
  PieceMap map;
  int32_t unknown = -1;
  for (int32_t id = begin; id < end; ++id) {
    const std::string& p = pieces[static_cast<size_t>(id)];
    const int32_t type = types.empty() ? 1 : types[static_cast<size_t>(id)];
    if (type == 2 || p == "<unk>") {
      if (unknown < 0) unknown = id;
      continue;
    }
    if (type == 3 || p.empty()) continue;
    if (types.empty() && looks_like_control(*this, p, id)) continue;
    map.emplace(p, id);
  }
  if (unknown < 0) unknown = unk_id;
  if (unknown < 0) return ZELCOR_ERR_GGUF_LOAD;

  std::vector<std::string> symbols{std::string(kWordStart)};
  for (size_t i = 0; i < normalised.size();) {
    const size_t len = character_length(normalised, i);
    symbols.push_back(normalised[i] == ' ' ? std::string(kWordStart) : normalised.substr(i, len));
    i += len;
  }

  while (symbols.size() >= 2) {
    size_t best = 0;
    int32_t best_id = -1;
    for (size_t k = 0; k + 1 < symbols.size(); ++k) {
      const auto it = map.find(symbols[k] + symbols[k + 1]);
      if (it != map.end() && (best_id < 0 || it->second < best_id)) {
        best = k;
        best_id = it->second;
      }
    }
    if (best_id < 0) break;
    symbols[best] += symbols[best + 1];
    symbols.erase(symbols.begin() + static_cast<std::ptrdiff_t>(best) + 1);
  }

  for (const std::string& s : symbols) {
    const auto it = map.find(s);
    const int32_t id = it == map.end() ? unknown : it->second;
    if (id == unknown && !out.empty() && out.back() == unknown) continue;
    out.push_back(id);
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
