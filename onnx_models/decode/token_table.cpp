#include "decode/token_table.h"

#include <array>
#include <optional>
#include <string_view>

#include "decode/read_text_file.h"
#include "decode/tokens_log.h"
#include "frame/number_text.h"
#include "frame/unicode_space.h"
#include "frame/utf8_check.h"

namespace quorvel::onnx {

namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard alphabet, padding required, unused bits zero.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    const std::string_view quad = text.substr(at, 4);
    const bool last = at + 4 == text.size();
    std::size_t padding = 0;
    if (last && quad[3] == '=') padding = quad[2] == '=' ? 2 : 1;
    std::array<int, 4> values{};
    for (std::size_t k = 0; k < 4 - padding; ++k) {
      values[k] = base64_value(quad[k]);
      if (values[k] < 0) return std::nullopt;
    }
    const std::uint32_t group = (static_cast<std::uint32_t>(values[0]) << 18) |
                                (static_cast<std::uint32_t>(values[1]) << 12) |
                                (static_cast<std::uint32_t>(values[2]) << 6) | static_cast<std::uint32_t>(values[3]);
    if (padding == 2 && (group & 0xFFFF) != 0) return std::nullopt;
    if (padding == 1 && (group & 0xFF) != 0) return std::nullopt;
    bytes += static_cast<char>((group >> 16) & 0xFF);
    if (padding < 2) bytes += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(group & 0xFF);
  }
  return bytes;
}

}  // namespace

WrapResult<TokenTable> load_tokens_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return text.error();
  TokenTable table;
  std::string_view rest = text.value();
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line.empty()) continue;
    // The last white-space character separates the text from the id.
    std::optional<std::size_t> separator;
    std::size_t separator_length = 0;
    for (std::size_t end = line.size(); end > 0; --end) {
      if (const std::size_t n = trailing_space_length(line.substr(0, end))) {
        separator = end - n;
        separator_length = n;
        break;
      }
    }
    if (!separator) continue;
    const auto id = parse_i64(line.substr(*separator + separator_length));
    if (!id) continue;
    table[id.value()] = std::string(line.substr(0, *separator));
  }
  kTokensLog.info("Loaded {} tokens from {}", table.size(), path.string());
  return table;
}

void decode_base64_token(TokenTable& table) {
  for (auto& [id, text] : table) {
    auto decoded = decode_base64(text);
    if (decoded && is_valid_utf8(*decoded)) text = std::move(*decoded);
  }
}

}  // namespace quorvel::onnx
