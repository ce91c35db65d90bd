#include <algorithm>

#include "core/text/byte_unicode.h"
#include "core/text/tokenizer.h"
#include "core/text/unicode.h"

namespace zelcor {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "<0xHH>" stands for the single byte HH.
int byte_piece_value(const std::string& piece) {
  if (piece.size() != 6 || piece.compare(0, 3, "<0x") != 0 || piece[5] != '>') return -1;
  const int hi = hex_digit(piece[3]);
  const int lo = hex_digit(piece[4]);
  return (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
}

void append_sentencepiece(const std::string& piece, std::string& out) {
  if (const int byte = byte_piece_value(piece); byte >= 0) {
    out.push_back(static_cast<char>(byte));
    return;
  }
  static constexpr std::string_view kWordStart = "\xE2\x96\x81";  // U+2581
  for (size_t i = 0; i < piece.size();) {
    if (piece.compare(i, kWordStart.size(), kWordStart) == 0) {
      out.push_back(' ');
      i += kWordStart.size();
    } else {
      out.push_back(piece[i++]);
    }
  }
}

void append_byte_level(const std::string& piece, std::string& out) {
  for (size_t i = 0; i < piece.size();) {
    const size_t len = std::min(unicode::utf8_sequence_length(static_cast<uint8_t>(piece[i])), piece.size() - i);
    const std::string_view ch(piece.data() + i, len);
    if (const int byte = unicode_byte_for(ch); byte >= 0) {
      out.push_back(static_cast<char>(byte));
    } else {
      out.append(ch);
    }
    i += len;
  }
}

}  // namespace

std::string Tokenizer::decode(const int32_t* ids, int64_t count) const {
  std::string out;
  if (ids == nullptr || count <= 0) return out;
  for (int64_t k = 0; k < count; ++k) {
    const int32_t id = ids[k];
    if (id < 0 || static_cast<size_t>(id) >= pieces.size()) continue;
    const std::string& p = pieces[static_cast<size_t>(id)];
    switch (kind) {
      case TokenizerKind::Raw:
        out += p;
        break;
      case TokenizerKind::ByteBpe:
        append_byte_level(p, out);
        break;
      case TokenizerKind::SentencePiece:
        append_sentencepiece(p, out);
        break;
    }
  }
  return out;
}

}  // namespace zelcor
