#pragma once

// "tokens.txt": one token a line, its text, white space, its id.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "frame/wrap_error.h"

namespace quorvel::onnx {

using TokenTable = std::map<std::int64_t, std::string>;

// Lines without white space or without a numeric id are skipped; a later id replaces an earlier.
WrapResult<TokenTable> load_tokens_file(const std::filesystem::path& path);

// Replaces every text that is canonical padded Base64 of valid UTF-8 by its decoded text.
void decode_base64_token(TokenTable& table);

}  // namespace quorvel::onnx
