#include "moonshine/tokenizer_json.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <optional>
#include <system_error>

#include <nlohmann/json.hpp>

namespace quorvel::onnx {

namespace {

// A non-negative integer that fits 32 unsigned bits.
std::optional<std::int64_t> token_id(const nlohmann::json& value) {
  if (!value.is_number_integer()) return std::nullopt;
  if (value.is_number_unsigned()) {
    const auto id = value.get<std::uint64_t>();
    if (id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::int64_t>(id);
  }
  const auto id = value.get<std::int64_t>();
  if (id < 0 || id > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return id;
}

}  // namespace

WrapResult<TokenizerVocabulary> parse_tokenizer_json(std::string_view text) {
  nlohmann::json document;
  try {
    document = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {  // a syntax error, or a number out of range
    return WrapError::config(e.what());
  }
  TokenizerVocabulary vocabulary;
  if (document.is_object()) {
    const auto model = document.find("model");
    if (model != document.end() && model->is_object()) {
      const auto vocab = model->find("vocab");
      if (vocab != model->end() && vocab->is_object()) {
        for (const auto& [text_of_token, value] : vocab->items()) {
          if (const auto id = token_id(value)) vocabulary.tokens[*id] = text_of_token;
        }
      }
    }
    const auto added = document.find("added_tokens");
    if (added != document.end() && added->is_array()) {
      for (const auto& token : *added) {
        if (!token.is_object()) continue;
        const auto special = token.find("special");
        const auto id = token.find("id");
        if (special == token.end() || !special->is_boolean() || !special->get<bool>() || id == token.end()) continue;
        if (const auto value = token_id(*id)) vocabulary.special_ids.push_back(*value);
      }
    }
  }
  if (vocabulary.tokens.empty()) return WrapError::config("No vocabulary found in tokenizer.json");
  return vocabulary;
}

WrapResult<TokenizerVocabulary> load_tokenizer_json(const std::filesystem::path& path) {
  std::error_code error;
  if (!std::filesystem::exists(std::filesystem::status(path, error))) return WrapError::model_not_found(path.string());
  std::ifstream in(path, std::ios::binary);
  if (!in) return WrapError::io(std::strerror(errno));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return WrapError::io(std::strerror(errno));
  return parse_tokenizer_json(text);
}

}  // namespace quorvel::onnx
