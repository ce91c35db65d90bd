#pragma once

#include <cstdint>

#include "core/text/tokenizer.h"

namespace zelcor {

// 0 when the tokenizer holds the decoder's vocab_size pieces and names an end token; else 4, logged
// as "<caller>: tokenizer vocab (<pieces>) != decoder vocab_size (<vocab_size>)" or
// "<caller>: GGUF tokenizer has no eos_token_id".
int check_decoder_vocabulary(const Tokenizer& vocab, int32_t vocab_size, const char* caller);

}  // namespace zelcor
