#include "core/text/chat_template_ids.h"

#include <utility>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {

int find_chat_template_ids(const Tokenizer& vocab, const char* caller, ChatTemplateIds& ids) {
  const std::pair<const char*, int32_t*> pieces[] = {
      {"<|im_start|>", &ids.im_start}, {"<|im_end|>", &ids.im_end}, {"\xC4\x8A", &ids.newline},
      {"system", &ids.system},         {"user", &ids.user},         {"assistant", &ids.assistant},
  };
  for (const auto& [piece, id] : pieces) {
    *id = vocab.token_to_id(piece);
    if (*id < 0) {
      log_printf(ZELCOR_LOG_ERROR, "%s: chat-template piece \"%s\" not in tokenizer", caller, piece);
      return ZELCOR_ERR_GGUF_LOAD;
    }
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
