#include "canary/canary_vocabulary.h"

#include <fmt/format.h>

#include "canary/canary_log.h"
#include "decode/read_text_file.h"
#include "frame/number_text.h"
#include "frame/unicode_space.h"

namespace quorvel::onnx {

namespace {

constexpr std::size_t kV2Size = 10'000;

}  // namespace

std::string_view canary_variant_name(CanaryVariant variant) {
  return variant == CanaryVariant::V2 ? "V2" : "Flash";
}

CanaryVariant CanaryVocabulary::variant() const {
  return token_to_id.size() >= kV2Size ? CanaryVariant::V2 : CanaryVariant::Flash;
}

WrapResult<CanaryVocabulary> parse_canary_vocabulary(std::string_view text) {
  CanaryVocabulary vocabulary;
  std::size_t line_number = 0;
  while (!text.empty()) {
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    ++line_number;
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_unicode_space(line);
    if (line.empty()) continue;
    const std::size_t space = line.rfind(' ');
    if (space == std::string_view::npos) {
      return WrapError::config(fmt::format("Invalid vocab line {}: missing space separator", line_number));
    }
    const auto id = parse_i64(line.substr(space + 1));
    if (!id) return WrapError::config(fmt::format("Invalid token ID on line {}: {}", line_number, id.error()));
    std::string token(line.substr(0, space));
    vocabulary.id_to_token[id.value()] = token;
    vocabulary.token_to_id[std::move(token)] = id.value();
  }
  const auto endoftext = vocabulary.token_to_id.find("<|endoftext|>");
  if (endoftext == vocabulary.token_to_id.end()) {
    return WrapError::config("Vocabulary missing required <|endoftext|> token");
  }
  vocabulary.endoftext_id = endoftext->second;
  return vocabulary;
}

WrapResult<CanaryVocabulary> load_canary_vocabulary(const std::filesystem::path& path) {
  auto text = read_text_file(path);
  if (!text) return WrapError::config(fmt::format("Failed to read vocab file: {}", text.error().display()));
  auto vocabulary = parse_canary_vocabulary(text.value());
  if (vocabulary) {
    kCanaryVocabLog.info("Loaded vocabulary with {} tokens from {}", vocabulary.value().token_to_id.size(),
                         path.string());
  }
  return vocabulary;
}

}  // namespace quorvel::onnx
