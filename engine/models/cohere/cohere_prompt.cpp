#include "models/cohere/cohere_prompt.h"

#include "core/text/tokenizer.h"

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

}  // namespace zelcor::cohere
