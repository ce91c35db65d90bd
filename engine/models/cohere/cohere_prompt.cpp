#include "models/cohere/cohere_prompt.h"

#include <algorithm>

#include "core/api/log.h"
#include "core/text/tokenizer.h"
#include "zelcor.h"

namespace zelcor::cohere {

std::vector<std::string> cohere_prompt_pieces(const char* language) {
  const std::string lang = "<|" + std::string(language != nullptr ? language : "en") + "|>";
  return {"\xE2\x96\x81",     "<|startofcontext|>", "<|startoftranscript|>", "<|emo:undefined|>", lang, lang,
          "<|pnc|>",          "<|noitn|>",          "<|notimestamp|>",       "<|nodiarize|>"};
}

bool cohere_prompt_ids(const Tokenizer& vocab, const char* language, std::vector<int32_t>& ids,
                       std::string& missing) {
  ids.clear();
  for (const std::string& piece : cohere_prompt_pieces(language)) {
    const int32_t id = vocab.token_to_id(piece);
    if (id < 0) {
      missing = piece;
      ids.clear();
      return false;
    }
    ids.push_back(id);
  }
  return true;
}

int check_prompt_vocabulary(const Tokenizer& vocab, int64_t embedding_rows) {
  int64_t ids = static_cast<int64_t>(vocab.pieces.size());
  for (const auto& [piece, id] : vocab.added) ids = std::max(ids, int64_t{id} + 1);
  if (ids <= embedding_rows) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR, "cohere: the tokenizer's %lld ids exceed the %lld rows of dec.embed.token.weight",
             static_cast<long long>(ids), static_cast<long long>(embedding_rows));
  return ZELCOR_ERR_GGUF_LOAD;
}

}  // namespace zelcor::cohere
