#include "core/text/byte_unicode.h"

#include <array>
#include <stdexcept>
#include <unordered_map>

#include "core/text/unicode.h"

namespace zelcor {
namespace {

struct ByteTables {
  std::array<std::string, 256> text;
  std::array<uint32_t, 256> code_point{};
  std::unordered_map<uint32_t, uint8_t> byte_of;
};

bool stands_for_itself(int b) { return (b >= 33 && b <= 126) || (b >= 161 && b <= 172) || (b >= 174 && b <= 255); }

ByteTables build_byte_tables() {
  ByteTables t;
  uint32_t next_shifted = 0x100;
  for (int b = 0; b < 256; ++b) {
    const uint32_t cp = stands_for_itself(b) ? static_cast<uint32_t>(b) : next_shifted++;
    t.code_point[b] = cp;
    t.text[b] = unicode::encode_utf8(cp);
    t.byte_of.emplace(cp, static_cast<uint8_t>(b));
  }
  return t;
}

const ByteTables& tables() {
  static const ByteTables t = build_byte_tables();
  return t;
}

}  // namespace

uint32_t byte_to_code_point(uint8_t byte) { return tables().code_point[byte]; }

const std::string& byte_to_unicode(uint8_t byte) { return tables().text[byte]; }

int unicode_byte_for(std::string_view text) {
  if (text.empty()) return -1;
  size_t pos = 0;
  uint32_t cp = 0;
  try {
    cp = unicode::decode_utf8(text, pos);
  } catch (const std::invalid_argument&) {
    return -1;
  }
  if (pos != text.size()) return -1;
  const auto& byte_of = tables().byte_of;
  const auto it = byte_of.find(cp);
  return it == byte_of.end() ? -1 : it->second;
}

}  // namespace zelcor
