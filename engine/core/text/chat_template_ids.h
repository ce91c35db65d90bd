#pragma once

#include <cstdint>

#include "core/text/tokenizer.h"

namespace zelcor {

// The ids of a chat template's fixed pieces: "<|im_start|>", "<|im_end|>", the byte-level line feed
// "Ċ", "system", "user" and "assistant"; -1 until looked up.
struct ChatTemplateIds {
  int32_t im_start = -1;
  int32_t im_end = -1;
  int32_t newline = -1;
  int32_t system = -1;
  int32_t user = -1;
  int32_t assistant = -1;
};

// Looks up every piece: 0, or 4 at the first one the tokenizer lacks, logged as
// "<caller>: chat-template piece \"<piece>\" not in tokenizer".
int find_chat_template_ids(const Tokenizer& vocab, const char* caller, ChatTemplateIds& ids);

}  // namespace zelcor
