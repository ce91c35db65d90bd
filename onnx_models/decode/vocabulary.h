#pragma once

// "vocab.txt" (one token a line: its text, one space, its id), the lookups built on it and the
// text rules that turn decoded pieces into text.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "frame/wrap_error.h"

namespace quorvel::onnx {

// Ids above this are refused: a vocabulary that large is a damaged file, not a model.
inline constexpr std::uint64_t kMaxVocabularyId = 10'000'000;

struct Vocabulary {
  // Indexed by id; ids the file never names hold "". Every "▁" is already a space.
  std::vector<std::string> texts;
  // The id of "<blk>".
  std::optional<std::int64_t> blank_id;
};

// Malformed lines are skipped; an id above kMaxVocabularyId is a `Config` error.
WrapResult<Vocabulary> load_vocab_file(const std::filesystem::path& path);

// Text → id of every non-empty text; a repeated text keeps its last id.
std::map<std::string, std::int64_t> build_token_index(std::span<const std::string> texts);
std::optional<std::int64_t> find_endoftext_token(const std::map<std::string, std::int64_t>& index);

// «<0x0A>» → 10; anything else → none.
std::optional<std::uint8_t> parse_byte_piece(std::string_view piece);

std::string replace_word_boundary_marker(std::string_view text);
// Every " '" becomes "'".
std::string attach_apostrophes(std::string_view text);

// The texts of the ids, skipping ids past the vocabulary and "<unk>".
std::vector<std::string> vocab_pieces(std::span<const std::int64_t> ids, const Vocabulary& vocabulary);
// Concatenated, word marks as spaces, trimmed, apostrophes attached.
std::string join_pieces(std::span<const std::string> pieces);

}  // namespace quorvel::onnx
