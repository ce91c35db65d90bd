#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "testkit/gguf_fixture.h"

// A small byte-level BPE vocabulary ("gpt2" model) for fixtures: the byte pieces the words need,
// merges that build every word into one piece, then control pieces.
namespace zelcor::testkit {

struct ByteBpeVocab {
  std::string pre = "qwen2";
  // UTF-8 texts that each encode to one piece, for example " hello", "\n" or "language"; each must
  // be one pre-tokenizer word (a leading space belongs to the word).
  std::vector<std::string> words;
  // Control pieces (token type 3), after all other pieces, for example "<|im_start|>".
  std::vector<std::string> specials;
  std::string eos;  // one of the specials, or empty for none
  std::string bos;
};

struct ByteBpeTokens {
  TokenizerBlock block;
  std::map<std::string, int32_t> ids;  // by UTF-8 text (words, bytes, specials)

  // The id of a word, a one-byte text or a special; throws FixtureError when there is none.
  int32_t id(const std::string& text) const;
  int32_t size() const { return static_cast<int32_t>(block.tokens.size()); }
};

// Pieces in order: the single bytes of the words (in byte order), the prefixes that the merges
// build (word by word), the specials. Throws FixtureError when an earlier word's merges would split
// a later word, or for an empty word or an eos or bos that is not a special.
ByteBpeTokens byte_bpe_tokenizer(const ByteBpeVocab& vocab);

// A successor script that starts at `first` and then walks every other ordinary (not special)
// piece in id order: an answer as long as the vocabulary that never meets its end.
std::vector<int32_t> ordinary_piece_chain(const ByteBpeTokens& tokens, int32_t first);

// The byte-level alphabet's text of a UTF-8 text ("Ġhello" for " hello", "Ċ" for "\n").
std::string byte_level_text(const std::string& text);

}  // namespace zelcor::testkit
