#include "models/canary_qwen/canary_qwen_prompt.h"

#include <string>
#include <utility>

#include "core/api/log.h"
#include "core/text/tokenizer.h"
#include "zelcor.h"

namespace zelcor::canary_qwen {
namespace {

constexpr const char* kPrefixText = "user\nTranscribe the following: ";

// Appends the encoding of `text`.
int append_encoded(const Tokenizer& tokenizer, const char* text, std::vector<int32_t>& out) {
  std::vector<int32_t> ids;
  if (int status = tokenizer.encode(text, ids)) return status;
  out.insert(out.end(), ids.begin(), ids.end());
  return ZELCOR_OK;
}

}  // namespace

std::vector<int32_t> utterance_prompt(const CanaryQwenPromptPieces& pieces, int32_t audio_locator_id,
                                      int32_t n_audio) {
  std::vector<int32_t> prompt = pieces.prefix;
  prompt.insert(prompt.end(), static_cast<size_t>(n_audio > 0 ? n_audio : 0), audio_locator_id);
  prompt.insert(prompt.end(), pieces.suffix.begin(), pieces.suffix.end());
  return prompt;
}

int lookup_chat_ids(const Tokenizer& tokenizer, CanaryQwenChatIds& ids) {
  const std::pair<const char*, int32_t*> pieces[] = {
      {"<|im_start|>", &ids.im_start},
      {"<|im_end|>", &ids.im_end},
      {"user", &ids.user},
      {"assistant", &ids.assistant},
  };
  for (const auto& [piece, slot] : pieces) {
    const int32_t id = tokenizer.token_to_id(piece);
    if (id < 0) {
      log_printf(ZELCOR_LOG_ERROR, "canary_qwen: chat-template piece \"%s\" not in tokenizer", piece);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    *slot = id;
  }
  return ZELCOR_OK;
}

int build_prompt_pieces(const Tokenizer& tokenizer, const CanaryQwenChatIds& ids, CanaryQwenPromptPieces& out) {
  if (!tokenizer.can_encode()) {
    log_printf(ZELCOR_LOG_ERROR,
               "canary_qwen: tokenizer has no BPE encoder — cannot tokenize chat template at load time");
    return ZELCOR_ERR_GGUF_LOAD;
  }
  out.prefix = {ids.im_start};
  if (int status = append_encoded(tokenizer, kPrefixText, out.prefix)) {
    log_printf(ZELCOR_LOG_ERROR, "canary_qwen: prefix BPE encode failed");
    return status;
  }
  out.suffix = {ids.im_end};
  if (int status = append_encoded(tokenizer, "\n", out.suffix)) return status;
  out.suffix.push_back(ids.im_start);
  return append_encoded(tokenizer, "assistant\n", out.suffix);
}

}  // namespace zelcor::canary_qwen
