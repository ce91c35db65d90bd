#include "managers/transcription/run/family_token_text.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "core/utf8.h"

namespace quorvel::managers::transcription {

namespace {

constexpr std::string_view kWordBoundary = "\xE2\x96\x81";  // U+2581

std::string replace_word_boundaries(std::string_view piece) {
  std::string out;
  std::size_t at = 0;
  while (at < piece.size()) {
    const std::size_t next = piece.find(kWordBoundary, at);
    if (next == std::string_view::npos) {
      out.append(piece.substr(at));
      break;
    }
    out.append(piece.substr(at, next - at));
    out.push_back(' ');
    at = next + kWordBoundary.size();
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte of a "<0xHH>" piece, or -1.
int byte_piece(std::string_view piece) {
  if (piece.size() != 6 || piece.substr(0, 3) != "<0x" || piece[5] != '>') return -1;
  const int high = hex_value(piece[3]);
  const int low = hex_value(piece[4]);
  if (high < 0 || low < 0) return -1;
  return high * 16 + low;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::uint32_t moonshine_max_length(std::size_t sample_count) {
  const float tokens = static_cast<float>(sample_count) / 16000.0f * 6.0f;
  return static_cast<std::uint32_t>(std::ceil(tokens));
}

std::string moonshine_text(std::span<const std::int64_t> ids, const std::map<std::int64_t, std::string>& token_map,
                           std::span<const std::int64_t> special_ids) {
  std::string bytes;
  for (const std::int64_t id : ids) {
    if (std::find(special_ids.begin(), special_ids.end(), id) != special_ids.end()) continue;
    const auto it = token_map.find(id);
    if (it == token_map.end()) continue;
    const int byte = byte_piece(it->second);
    if (byte >= 0) {
      bytes.push_back(static_cast<char>(byte));
    } else {
      bytes += replace_word_boundaries(it->second);
    }
  }
  std::string text = core::utf8_lossy(bytes);
  if (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

std::string moonshine_streaming_text(std::span<const std::int64_t> ids, const std::vector<std::string>& tokens) {
  std::string bytes;
  for (const std::int64_t id : ids) {
    if (id < 0 || static_cast<std::uint64_t>(id) >= tokens.size()) continue;
    const std::string& piece = tokens[static_cast<std::size_t>(id)];
    if (piece.empty()) continue;
    if (piece.size() >= 3 && piece.front() == '<' && piece.back() == '>') continue;
    bytes += piece;
  }
  const std::string text = replace_word_boundaries(core::utf8_lossy(bytes));
  const auto first = std::find_if_not(text.begin(), text.end(), is_space);
  const auto last = std::find_if_not(text.rbegin(), text.rend(), is_space).base();
  return first < last ? std::string(first, last) : std::string();
}

}  // namespace quorvel::managers::transcription
