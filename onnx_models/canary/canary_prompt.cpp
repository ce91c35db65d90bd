#include "canary/canary_prompt.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "canary/canary_log.h"

namespace quorvel::onnx {

namespace {}  // namespace

CanaryRequest CanaryRequest::from(const std::optional<std::string>& language, bool translate) {
  CanaryRequest request;
  request.source_language = language.value_or("en");
  request.target_language = translate ? "en" : request.source_language;
  return request;
}

WrapResult<std::vector<std::int64_t>> build_canary_prompt(const CanaryVocabulary& vocabulary,
                                                          const std::string& source, const std::string& target,
                                                          CanaryVariant variant) {
  const std::vector<std::string> texts = {
      "<|startofcontext|>",
      "<|startoftranscript|>",
      "<|emo:undefined|>",
      "<|" + source + "|>",
      "<|" + target + "|>",
      "<|pnc|>",
      variant == CanaryVariant::V2 ? "<|itn|>" : "<|noitn|>",
      "<|notimestamp|>",
      "<|nodiarize|>",
  };
  std::vector<std::int64_t> ids;
  for (const auto& text : texts) {
    const auto found = vocabulary.token_to_id.find(text);
    if (found == vocabulary.token_to_id.end()) {
      return WrapError::config(fmt::format("Prompt token not found in vocabulary: {}", text));
    }
    ids.push_back(found->second);
  }
  kCanaryVocabLog.debug("Built prompt ({} tokens): {}", texts.size(), fmt::join(texts, " "));
  kCanaryVocabLog.debug("Prompt tokens ({}): {}", ids.size(), fmt::join(ids, ", "));
  return ids;
}

}  // namespace quorvel::onnx
