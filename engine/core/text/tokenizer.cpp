#include "core/text/tokenizer.h"

#include "core/text/text_log.h"
#include "core/text/text_status.h"
#include "core/text/tokenizer_kv.h"

namespace zelcor {
namespace {

namespace kv = tokenizer_kv;

void index_pieces(const std::vector<std::string>& pieces, PieceMap& piece_to_id) {
  piece_to_id.clear();
  piece_to_id.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) piece_to_id.emplace(pieces[i], static_cast<int32_t>(i));
}

// An array with exactly one entry per piece, or no key at all (empty result).
template <typename T, typename Reader>
int32_t read_per_piece(const gguf_context* ctx, const char* key, size_t n_pieces, Reader reader,
                       std::vector<T>& out) {
  std::vector<T> values;
  switch (reader(ctx, key, values)) {
    case kv::kAbsent:
      out.clear();
      return text_status::ok;
    case kv::kRead:
      if (values.size() != n_pieces) return text_status::gguf_load;
      out = std::move(values);
      return text_status::ok;
    default:
      return text_status::gguf_load;
  }
}

int32_t read_merges(const gguf_context* ctx, PieceMap& merges) {
  merges.clear();
  std::vector<std::string> entries;
  const int got = kv::try_str_array(ctx, "tokenizer.ggml.merges", entries);
  if (got == kv::kAbsent) return text_status::ok;
  if (got != kv::kRead) return text_status::gguf_load;
  merges.reserve(entries.size());
  for (size_t j = 0; j < entries.size(); ++j) {
    const std::string& entry = entries[j];
    const size_t space = entry.empty() ? std::string::npos : entry.find(' ', 1);
    if (space == std::string::npos) {
      text_log(kLogError, "tokenizer.load: merge %zu has no space separator: \"%s\"", j, entry.c_str());
      return text_status::gguf_load;
    }
    std::string key = entry.substr(0, space);
    key.push_back('\x1F');
    key.append(entry, space + 1);
    merges.emplace(std::move(key), static_cast<int32_t>(j));
  }
  return text_status::ok;
}

int32_t read_special_id(const gguf_context* ctx, const char* key, int32_t& id) {
  return kv::try_i32(ctx, key, id) == kv::kWrongType ? text_status::gguf_load : text_status::ok;
}

}  // namespace

int32_t Tokenizer::load(const gguf_context* ctx) {
  if (ctx == nullptr) return text_status::invalid_argument;

  if (kv::try_str(ctx, "tokenizer.ggml.model", model) != kv::kRead) return text_status::gguf_load;
  if (model == "unigram" || model == "bpe") {
    kind = TokenizerKind::SentencePiece;
  } else if (model == "gpt2") {
    kind = TokenizerKind::ByteBpe;
  } else if (model == "char") {
    kind = TokenizerKind::Raw;
  } else {
    return text_status::not_implemented;
  }

  pre.clear();
  const int got_pre = kv::try_str(ctx, "tokenizer.ggml.pre", pre);
  if (got_pre == kv::kWrongType) return text_status::gguf_load;
  if (got_pre == kv::kAbsent) pre = "qwen2";

  if (kv::try_str_array(ctx, "tokenizer.ggml.tokens", pieces) != kv::kRead || pieces.empty()) {
    return text_status::gguf_load;
  }
  added.clear();
  index_pieces(pieces, piece_to_id);

  if (int32_t st = read_per_piece(ctx, "tokenizer.ggml.scores", pieces.size(), kv::try_f32_array, scores)) {
    return st;
  }
  if (int32_t st = load_token_types(ctx)) return st;
  if (int32_t st = read_merges(ctx, merges)) return st;

  for (const auto& [key, id] : {std::pair{"tokenizer.ggml.unknown_token_id", &unk_id},
                                std::pair{"tokenizer.ggml.bos_token_id", &bos_id},
                                std::pair{"tokenizer.ggml.eos_token_id", &eos_id},
                                std::pair{"tokenizer.ggml.blank_token_id", &blank_id}}) {
    if (int32_t st = read_special_id(ctx, key, *id)) return st;
  }
  return text_status::ok;
}

int32_t Tokenizer::load_token_types(const gguf_context* ctx) {
  return read_per_piece(ctx, "tokenizer.ggml.token_type", pieces.size(), kv::try_i32_array, types);
}

int32_t Tokenizer::set_tokens(std::vector<std::string> new_pieces, int32_t unk, int32_t bos, int32_t eos,
                              int32_t blank) {
  if (new_pieces.empty()) return text_status::invalid_argument;
  pieces = std::move(new_pieces);
  index_pieces(pieces, piece_to_id);
  kind = TokenizerKind::Raw;
  model.clear();
  pre.clear();
  scores.clear();
  types.clear();
  merges.clear();
  added.clear();
  unk_id = unk;
  bos_id = bos;
  eos_id = eos;
  blank_id = blank;
  return text_status::ok;
}

void Tokenizer::add_special_token(const std::string& text, int32_t id) { added[text] = id; }

const std::string& Tokenizer::piece(int32_t id) const {
  static const std::string empty;
  if (id < 0 || static_cast<size_t>(id) >= pieces.size()) return empty;
  return pieces[static_cast<size_t>(id)];
}

int32_t Tokenizer::token_to_id(std::string_view text) const {
  if (const auto it = piece_to_id.find(text); it != piece_to_id.end()) return it->second;
  if (const auto it = added.find(text); it != added.end()) return it->second;
  return -1;
}

bool Tokenizer::is_control(int32_t id) const {
  return id >= 0 && static_cast<size_t>(id) < types.size() && types[static_cast<size_t>(id)] == 3;
}

bool Tokenizer::is_special(int32_t id) const {
  if (id < 0) return false;
  if (static_cast<size_t>(id) < types.size()) {
    const int32_t type = types[static_cast<size_t>(id)];
    if (type == 2 || type == 3) return true;
  }
  if (id == unk_id) return true;
  return piece(id) == "<unk>";
}

bool Tokenizer::can_encode() const {
  return (model == "gpt2" && !merges.empty()) || (kind == TokenizerKind::Raw && !pieces.empty());
}

}  // namespace zelcor
