#include "core/text/vocabulary_check.h"

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {

int check_decoder_vocabulary(const Tokenizer& vocab, int32_t vocab_size, const char* caller) {
  const auto pieces = static_cast<int32_t>(vocab.pieces.size());
  if (pieces != vocab_size) {
    log_printf(ZELCOR_LOG_ERROR, "%s: tokenizer vocab (%d) != decoder vocab_size (%d)", caller, pieces,
               vocab_size);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (vocab.eos_id < 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s: GGUF tokenizer has no eos_token_id", caller);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
