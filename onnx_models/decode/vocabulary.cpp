#include "decode/vocabulary.h"

#include <fmt/format.h>

#include "decode/read_text_file.h"
#include "decode/tokens_log.h"
#include "frame/number_text.h"
#include "frame/unicode_space.h"

namespace quorvel::onnx {

namespace {

constexpr std::string_view kWordBoundary = "\u2581";

std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string result;
  std::size_t at = 0;
  for (std::size_t next = text.find(from); next != std::string_view::npos; next = text.find(from, at)) {
    result.append(text.substr(at, next - at)).append(to);
    at = next + from.size();
  }
  return result.append(text.substr(at));
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

WrapResult<Vocabulary> load_vocab_file(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return text.error();
  std::vector<std::pair<std::string_view, std::uint64_t>> entries;
  Vocabulary vocabulary;
  std::uint64_t largest = 0;
  std::string_view rest = text.value();
  std::size_t line_number = 0;
  while (!rest.empty()) {
    const std::size_t newline = rest.find('\n');
    std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline == std::string_view::npos ? rest.size() : newline + 1);
    ++line_number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space_end(line);
    const std::size_t first_space = line.find(' ');
    if (first_space == std::string_view::npos) continue;
    const std::string_view token = line.substr(0, first_space);
    const std::string_view after = line.substr(first_space + 1);
    const auto id = parse_u64(after.substr(0, after.find(' ')));
    if (!id) continue;
    if (id.value() > kMaxVocabularyId) {
      return WrapError::config(fmt::format("token id {} on line {} of {} exceeds the limit of {}", id.value(),
                                           line_number, path.string(), kMaxVocabularyId));
    }
    if (token == "<blk>") vocabulary.blank_id = static_cast<std::int64_t>(id.value());
    largest = std::max(largest, id.value());
    entries.emplace_back(token, id.value());
  }
  vocabulary.texts.assign(entries.empty() ? 1 : largest + 1, std::string());
  for (const auto& [token, id] : entries) vocabulary.texts[id] = replace_word_boundary_marker(token);
  kTokensLog.info("Loaded {} vocab tokens from {}", vocabulary.texts.size(), path.string());
  return vocabulary;
}

std::map<std::string, std::int64_t> build_token_index(std::span<const std::string> texts) {
  std::map<std::string, std::int64_t> index;
  for (std::size_t id = 0; id < texts.size(); ++id) {
    if (!texts[id].empty()) index[texts[id]] = static_cast<std::int64_t>(id);
  }
  return index;
}

std::optional<std::int64_t> find_endoftext_token(const std::map<std::string, std::int64_t>& index) {
  const auto found = index.find("<|endoftext|>");
  if (found == index.end()) return std::nullopt;
  return found->second;
}

std::optional<std::uint8_t> parse_byte_piece(std::string_view piece) {
  if (piece.size() != 6 || !piece.starts_with("<0x") || !piece.ends_with('>')) return std::nullopt;
  const int high = hex_value(piece[3]), low = hex_value(piece[4]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

std::string replace_word_boundary_marker(std::string_view text) { return replace_all(text, kWordBoundary, " "); }

std::string attach_apostrophes(std::string_view text) { return replace_all(text, " '", "'"); }

std::vector<std::string> vocab_pieces(std::span<const std::int64_t> ids, const Vocabulary& vocabulary) {
  std::vector<std::string> pieces;
  for (const std::int64_t id : ids) {
    if (id < 0 || static_cast<std::uint64_t>(id) >= vocabulary.texts.size()) continue;
    const std::string& text = vocabulary.texts[static_cast<std::size_t>(id)];
    if (text == "<unk>") continue;
    pieces.push_back(text);
  }
  return pieces;
}

std::string join_pieces(std::span<const std::string> pieces) {
  std::string joined;
  for (const auto& piece : pieces) joined += replace_word_boundary_marker(piece);
  return attach_apostrophes(trim_unicode_space(joined));
}

}  // namespace quorvel::onnx
