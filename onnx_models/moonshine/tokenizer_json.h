#pragma once

// The vocabulary and special tokens of a "tokenizer.json".

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "frame/wrap_error.h"

namespace quorvel::onnx {

struct TokenizerVocabulary {
  // Id → text of every "model" → "vocab" entry with an id in the 32-bit unsigned range.
  std::map<std::int64_t, std::string> tokens;
  // Ids of the "added_tokens" marked special, in file order.
  std::vector<std::int64_t> special_ids;
};

// `Config` with the parser's message for text that is not JSON, and "No vocabulary found in
// tokenizer.json" when no entry is usable.
WrapResult<TokenizerVocabulary> parse_tokenizer_json(std::string_view text);
// `ModelNotFound` for a missing file, `Io` when it cannot be read.
WrapResult<TokenizerVocabulary> load_tokenizer_json(const std::filesystem::path& path);

}  // namespace quorvel::onnx
