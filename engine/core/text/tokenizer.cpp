#include "core/text/tokenizer.h"

#include <cstring>
#include <gguf.h>

#include "core/api/log.h"
#include "core/model/gguf_kv.h"
#include "zelcor.h"

namespace zelcor {
namespace {

zelcor_status refuse(zelcor_status status, const char* key, const char* reason) {
  log_printf(ZELCOR_LOG_ERROR, "tokenizer.load: %s %s", key, reason);
  return status;
}

void index_pieces(const std::vector<std::string>& pieces, PieceMap& piece_to_id) {
  piece_to_id.clear();
  piece_to_id.reserve(pieces.size());
  for (size_t i = 0; i < pieces.size(); ++i) piece_to_id.emplace(pieces[i], static_cast<int32_t>(i));
}

// An array of FLOAT32 whose data block is readable.
int read_f32_array(const gguf_context* ctx, const char* key, std::vector<float>& out) {
  const int64_t id = gguf_find_key(ctx, key);
  if (id < 0) return kKvAbsent;
  if (gguf_get_kv_type(ctx, id) != GGUF_TYPE_ARRAY || gguf_get_arr_type(ctx, id) != GGUF_TYPE_FLOAT32) {
    return kKvWrongType;
  }
  const size_t n = gguf_get_arr_n(ctx, id);
  const void* data = gguf_get_arr_data(ctx, id);
  if (data == nullptr && n != 0) return kKvWrongType;
  out.resize(n);
  if (n != 0) std::memcpy(out.data(), data, n * sizeof(float));
  return kKvRead;
}

// An array with exactly one entry per piece, or no key at all (empty result).
template <typename T, typename Reader>
zelcor_status read_per_piece(const gguf_context* ctx, const char* key, size_t n_pieces, Reader reader,
                             std::vector<T>& out) {
  std::vector<T> values;
  switch (reader(ctx, key, values)) {
    case kKvAbsent:
      out.clear();
      return ZELCOR_OK;
    case kKvRead:
      if (values.size() != n_pieces)
        return refuse(ZELCOR_ERR_GGUF_LOAD, key, "does not hold one entry per piece");
      out = std::move(values);
      return ZELCOR_OK;
    default:
      return refuse(ZELCOR_ERR_GGUF_LOAD, key, "has the wrong type");
  }
}

zelcor_status read_merges(const gguf_context* ctx, PieceMap& merges) {
  merges.clear();
  std::vector<std::string> entries;
  const int got = kv_try_str_array(ctx, "tokenizer.ggml.merges", entries);
  if (got == kKvAbsent) return ZELCOR_OK;
  if (got != kKvRead) return refuse(ZELCOR_ERR_GGUF_LOAD, "tokenizer.ggml.merges", "is not a list of texts");
  merges.reserve(entries.size());
  for (size_t j = 0; j < entries.size(); ++j) {
    const std::string& entry = entries[j];
    const size_t space = entry.empty() ? std::string::npos : entry.find(' ', 1);
    if (space == std::string::npos) {
      log_printf(ZELCOR_LOG_ERROR, "tokenizer.load: merge %zu has no space separator: \"%s\"", j, entry.c_str());
      return ZELCOR_ERR_GGUF_LOAD;
    }
    std::string key = entry.substr(0, space);
    key.push_back('\x1F');
    key.append(entry, space + 1);
    merges.emplace(std::move(key), static_cast<int32_t>(j));
  }
  return ZELCOR_OK;
}

zelcor_status read_special_id(const gguf_context* ctx, const char* key, int32_t& id) {
  return kv_try_i32(ctx, key, id) == kKvWrongType ? refuse(ZELCOR_ERR_GGUF_LOAD, key, "has the wrong type")
                                                  : ZELCOR_OK;
}

}  // namespace

zelcor_status Tokenizer::load(const gguf_context* ctx) {
  if (ctx == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;

  if (kv_try_str(ctx, "tokenizer.ggml.model", model) != kKvRead)
    return refuse(ZELCOR_ERR_GGUF_LOAD, "tokenizer.ggml.model", "is missing or not text");
  if (model == "unigram" || model == "bpe") {
    kind = TokenizerKind::SentencePiece;
  } else if (model == "gpt2") {
    kind = TokenizerKind::ByteBpe;
  } else if (model == "char") {
    kind = TokenizerKind::Raw;
  } else {
    log_printf(ZELCOR_LOG_ERROR, "tokenizer.load: tokenizer model \"%s\" is not supported", model.c_str());
    return ZELCOR_ERR_NOT_IMPLEMENTED;
  }

  pre.clear();
  const int got_pre = kv_try_str(ctx, "tokenizer.ggml.pre", pre);
  if (got_pre == kKvWrongType) return refuse(ZELCOR_ERR_GGUF_LOAD, "tokenizer.ggml.pre", "is not text");
  if (got_pre == kKvAbsent) pre = "qwen2";

  if (kv_try_str_array(ctx, "tokenizer.ggml.tokens", pieces) != kKvRead || pieces.empty())
    return refuse(ZELCOR_ERR_GGUF_LOAD, "tokenizer.ggml.tokens", "is missing, empty or not a list of texts");
  added.clear();
  index_pieces(pieces, piece_to_id);

  if (zelcor_status st = read_per_piece(ctx, "tokenizer.ggml.scores", pieces.size(), read_f32_array, scores)) {
    return st;
  }
  if (zelcor_status st = load_token_types(ctx)) return st;
  if (zelcor_status st = read_merges(ctx, merges)) return st;

  for (const auto& [key, id] : {std::pair{"tokenizer.ggml.unknown_token_id", &unk_id},
                                std::pair{"tokenizer.ggml.bos_token_id", &bos_id},
                                std::pair{"tokenizer.ggml.eos_token_id", &eos_id},
                                std::pair{"tokenizer.ggml.blank_token_id", &blank_id}}) {
    if (zelcor_status st = read_special_id(ctx, key, *id)) return st;
  }
  return ZELCOR_OK;
}

zelcor_status Tokenizer::load_token_types(const gguf_context* ctx) {
  return read_per_piece(ctx, "tokenizer.ggml.token_type", pieces.size(), kv_try_i32_array, types);
}

zelcor_status Tokenizer::set_tokens(std::vector<std::string> new_pieces, int32_t unk, int32_t bos, int32_t eos,
                              int32_t blank) {
  if (new_pieces.empty()) return ZELCOR_ERR_INVALID_ARGUMENT;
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
  return ZELCOR_OK;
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
