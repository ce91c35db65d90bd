#pragma once

#include <cstdint>

#include "core/text/tokenizer.h"

namespace zelcor {

// 0 when the tokenizer holds the decoder's vocab_size pieces, names an end token and every special id
// it names (eos, and bos and unknown when not negative) is one of them; else 4, logged as "<caller>:
// tokenizer vocab (<pieces>) != decoder vocab_size (<vocab_size>)", "<caller>: GGUF tokenizer has no
// eos_token_id" or require_id's line for the id.
int check_decoder_vocabulary(const Tokenizer& vocab, int32_t vocab_size, const char* caller);

}  // namespace zelcor
