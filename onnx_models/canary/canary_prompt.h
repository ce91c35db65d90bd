#pragma once

// The nine-token task prompt of the Canary decoder.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "canary/canary_vocabulary.h"

namespace quorvel::onnx {

// Prompt and generated tokens together.
inline constexpr std::size_t kCanaryMaxTotalTokens = 1024;

struct CanaryRequest {
  std::string source_language;
  std::string target_language;

  // English when no language is given; translation targets English.
  static CanaryRequest from(const std::optional<std::string>& language, bool translate);
};

// The ids of the prompt texts; `Config` "Prompt token not found in vocabulary: <text>" for the
// first text the vocabulary lacks.
WrapResult<std::vector<std::int64_t>> build_canary_prompt(const CanaryVocabulary& vocabulary,
                                                          const std::string& source, const std::string& target,
                                                          CanaryVariant variant);

}  // namespace quorvel::onnx
