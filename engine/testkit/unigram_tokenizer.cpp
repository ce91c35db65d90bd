#include "testkit/unigram_tokenizer.h"

#include <utility>

namespace zelcor::testkit {

TokenizerBlock unigram_tokenizer(std::vector<std::string> pieces, int32_t pad_id, int32_t start_id,
                                 int32_t end_id) {
  TokenizerBlock tok;
  tok.model = "unigram";
  tok.tokens = std::move(pieces);
  tok.scores.assign(tok.tokens.size(), 0.0f);
  tok.token_type.assign(tok.tokens.size(), 1);
  for (int32_t id : {pad_id, start_id, end_id}) {
    if (id >= 0 && static_cast<size_t>(id) < tok.token_type.size())
      tok.token_type[static_cast<size_t>(id)] = 3;
  }
  tok.unknown_token_id = pad_id;
  tok.bos_token_id = start_id;
  tok.eos_token_id = end_id;
  return tok;
}

}  // namespace zelcor::testkit
