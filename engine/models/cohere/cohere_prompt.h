#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zelcor {
struct Tokenizer;
}

namespace zelcor::cohere {

// The ten pieces of the decoder prompt for `language` ("en" when null): the word boundary, the
// context and transcript starts, the emotion, the language twice, then fixed punctuation,
// normalisation, timestamp and diarization choices.
std::vector<std::string> cohere_prompt_pieces(const char* language);

// The ids of the prompt pieces; false when a piece has no id, with that piece in `missing`.
bool cohere_prompt_ids(const Tokenizer& vocab, const char* language, std::vector<int32_t>& ids,
                       std::string& missing);

// The prompt's ids come from the tokenizer and index the token embedding: 0, or 4 (logged) when
// the tokenizer has ids past the embedding's rows.
int check_prompt_vocabulary(const Tokenizer& vocab, int64_t embedding_rows);

}  // namespace zelcor::cohere
