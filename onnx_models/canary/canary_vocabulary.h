#pragma once

// Canary's "vocab.txt": one "<token> <id>" a line, the token being everything before the last
// space, and the prompt and model variant that follow from it.

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "frame/wrap_error.h"

namespace quorvel::onnx {

enum class CanaryVariant { Flash, V2 };

// "Flash" or "V2".
std::string_view canary_variant_name(CanaryVariant variant);

struct CanaryVocabulary {
  std::map<std::string, std::int64_t> token_to_id;
  std::map<std::int64_t, std::string> id_to_token;
  std::int64_t endoftext_id = 0;

  // V2 from 10,000 tokens on.
  CanaryVariant variant() const;
};

// Lines are counted from 1, empty ones included; a later line wins for a repeated token or id.
WrapResult<CanaryVocabulary> parse_canary_vocabulary(std::string_view text);
WrapResult<CanaryVocabulary> load_canary_vocabulary(const std::filesystem::path& path);

}  // namespace quorvel::onnx
