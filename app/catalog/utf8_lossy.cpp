#include <string>
#include <string_view>

#include "catalog/gguf_head_parser.h"

namespace quorvel::catalog::gguf {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(unsigned char byte) { return byte >= 0x80 && byte <= 0xBF; }

// Sequence length and the allowed range of the second byte for a lead byte; 0 when the byte
// cannot start a sequence.
struct Lead {
  std::size_t length;
  unsigned char second_low;
  unsigned char second_high;
};

Lead lead_of(unsigned char byte) {
  if (byte >= 0xC2 && byte <= 0xDF) return {2, 0x80, 0xBF};
  if (byte == 0xE0) return {3, 0xA0, 0xBF};
  if (byte == 0xED) return {3, 0x80, 0x9F};
  if (byte >= 0xE1 && byte <= 0xEF) return {3, 0x80, 0xBF};
  if (byte == 0xF0) return {4, 0x90, 0xBF};
  if (byte >= 0xF1 && byte <= 0xF3) return {4, 0x80, 0xBF};
  if (byte == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte < 0x80) {
      out.push_back(bytes[i++]);
      continue;
    }
    const Lead lead = lead_of(byte);
    if (lead.length == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // The longest valid prefix of the sequence is consumed; an incomplete one becomes one U+FFFD.
    std::size_t j = i + 1;
    bool complete = true;
    for (std::size_t k = 1; k < lead.length; ++k, ++j) {
      if (j >= bytes.size()) {
        complete = false;
        break;
      }
      const auto next = static_cast<unsigned char>(bytes[j]);
      const bool fits = k == 1 ? next >= lead.second_low && next <= lead.second_high : is_continuation(next);
      if (!fits) {
        complete = false;
        break;
      }
    }
    if (complete) {
      out.append(bytes.substr(i, lead.length));
    } else {
      out += kReplacement;
    }
    i = j;
  }
  return out;
}

}  // namespace quorvel::catalog::gguf
