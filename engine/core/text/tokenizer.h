#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zelcor.h"

struct gguf_context;

namespace zelcor {

enum class TokenizerKind : uint8_t {
  SentencePiece = 0,  // "unigram" or "bpe": decoded here, encoded only by encode_spm
  ByteBpe = 1,        // "gpt2": pieces in the byte-to-Unicode alphabet with ranked merges
  Raw = 2,            // "char", or installed by set_tokens: plain UTF-8 pieces
};

struct StringHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using PieceMap = std::unordered_map<std::string, int32_t, StringHash, std::equal_to<>>;

// Text side of a model: its vocabulary, read once from the `tokenizer.ggml.` GGUF keys
// (or installed by the legacy loader), then only read, so it may be shared across threads.
struct Tokenizer {
  std::string model;
  std::string pre;
  TokenizerKind kind = TokenizerKind::SentencePiece;
  std::vector<std::string> pieces;
  std::vector<float> scores;
  std::vector<int32_t> types;  // 2 unknown, 3 control, anything else ordinary
  PieceMap piece_to_id;        // lowest id of each distinct piece
  PieceMap added;
  PieceMap merges;             // left + 0x1F + right -> rank
  int32_t unk_id = -1;
  int32_t bos_id = -1;
  int32_t eos_id = -1;
  int32_t blank_id = -1;

  // 0; 1 without a context; 2 for an unknown model kind; 4 for a missing, mistyped or
  // inconsistent key. Fields already written stay written on failure.
  zelcor_status load(const gguf_context* ctx);
  zelcor_status load_token_types(const gguf_context* ctx);

  // Installs a raw-piece vocabulary; 1 for an empty list (nothing changes).
  zelcor_status set_tokens(std::vector<std::string> new_pieces, int32_t unk, int32_t bos, int32_t eos, int32_t blank);
  void add_special_token(const std::string& text, int32_t id);

  // Empty for an id outside the vocabulary.
  const std::string& piece(int32_t id) const;
  // From the vocabulary, else from the added pieces, else -1.
  int32_t token_to_id(std::string_view text) const;
  bool is_control(int32_t id) const;
  bool is_special(int32_t id) const;
  bool can_encode() const;

  // Never fails: ids outside the vocabulary are skipped, unmapped bytes copied.
  std::string decode(const int32_t* ids, int64_t count) const;

  // Byte-level BPE and raw-piece encoding. `out` is cleared first. Malformed UTF-8 raises
  // std::invalid_argument.
  zelcor_status encode(std::string_view text, std::vector<int32_t>& out) const;

  // SentencePiece encoding of a short prefix over the ids [first_id, end_id) (an end id
  // that is negative or past the vocabulary means its end); `collapse` squeezes spaces.
  zelcor_status encode_spm(std::string_view text, std::vector<int32_t>& out, int32_t first_id, int32_t end_id,
                     bool collapse) const;

  // Refuses (1) a text that spells a control piece, then encodes it.
  zelcor_status encode_prompt_text(std::string_view text, std::vector<int32_t>& out, const char* name) const;
};

}  // namespace zelcor
