#include "core/text/vocabulary_check.h"

#include "core/api/log.h"
#include "core/limits/file_value_rules.h"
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
  if (int status = require_id(caller, "tokenizer.ggml.eos_token_id", vocab.eos_id, vocab_size)) return status;
  // A negative bos or unknown id names none; one that is named must be a row of the embedding, since
  // prompts and encoded texts carry it.
  if (vocab.bos_id >= 0)
    if (int status = require_id(caller, "tokenizer.ggml.bos_token_id", vocab.bos_id, vocab_size))
      return status;
  if (vocab.unk_id >= 0)
    if (int status = require_id(caller, "tokenizer.ggml.unknown_token_id", vocab.unk_id, vocab_size))
      return status;
  return ZELCOR_OK;
}

}  // namespace zelcor
