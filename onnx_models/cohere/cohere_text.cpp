#include "cohere/cohere_text.h"

#include <algorithm>

#include "cohere/cohere_log.h"
#include "core/utf8.h"
#include "decode/vocabulary.h"
#include "frame/unicode_space.h"

namespace quorvel::onnx {

namespace {

constexpr std::size_t kMaxTotalTokens = 1024;
constexpr std::size_t kMaxNewTokens = 512;

}  // namespace

std::string cohere_language(const std::optional<std::string>& language,
                            const std::map<std::string, std::int64_t>& token_index) {
  std::string code = language.value_or("en");
  if (code == "auto") code = "en";
  if (code == "zh-Hans" || code == "zh-Hant") code = "zh";
  if (!token_index.contains("<|" + code + "|>")) code = "en";
  return code;
}

std::vector<std::string> cohere_prompt_texts(const std::string& language) {
  const std::string tag = "<|" + language + "|>";
  return {"<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>", tag, tag, "<|pnc|>", "<|noitn|>",
          "<|notimestamp|>", "<|nodiarize|>"};
}

std::vector<std::int64_t> lookup_prompt_ids(std::span<const std::string> texts,
                                            const std::map<std::string, std::int64_t>& token_index) {
  std::vector<std::int64_t> ids;
  for (const auto& text : texts) {
    const auto found = token_index.find(text);
    if (found == token_index.end()) {
      kCohereLog.warn("Prompt token not found in vocab: {}", text);
      continue;
    }
    ids.push_back(found->second);
  }
  return ids;
}

std::size_t cohere_max_new(std::size_t prompt_length) {
  if (prompt_length > kMaxTotalTokens) return 0;
  return std::min(kMaxTotalTokens - prompt_length, kMaxNewTokens);
}

std::string resolve_input_name(std::span<const std::string> declared, std::string_view primary,
                               std::initializer_list<std::string_view> alternatives) {
  const auto has = [&](std::string_view name) { return std::find(declared.begin(), declared.end(), name) != declared.end(); };
  if (has(primary)) return std::string(primary);
  for (const std::string_view alternative : alternatives) {
    if (has(alternative)) return std::string(alternative);
  }
  return std::string(primary);
}

std::string decode_cohere_ids(std::span<const std::int64_t> ids, std::span<const std::string> tokens) {
  std::string bytes;
  for (const std::int64_t id : ids) {
    if (id < 0 || static_cast<std::uint64_t>(id) >= tokens.size()) continue;
    const std::string& token = tokens[static_cast<std::size_t>(id)];
    if (trim_unicode_space(token).empty() || token.starts_with("<|") || token == "<unk>" || token == "<pad>") continue;
    if (const auto byte = parse_byte_piece(token)) {
      bytes.push_back(static_cast<char>(*byte));
    } else {
      bytes.append(token);
    }
  }
  const std::string text = core::utf8_lossy(bytes);
  return attach_apostrophes(trim_unicode_space(text));
}

}  // namespace quorvel::onnx
