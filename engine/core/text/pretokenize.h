#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zelcor {

// Pre-tokenizers of byte-level BPE vocabularies, named by `tokenizer.ggml.pre`. Each cuts
// the text into pieces (words with their leading space, numbers, punctuation runs, white
// space runs) and spells every piece in the byte-to-Unicode alphabet. Malformed UTF-8
// raises the std::invalid_argument of the UTF-8 decoder.
std::vector<std::string> pretokenize_gpt2(std::string_view text);
std::vector<std::string> pretokenize_qwen2(std::string_view text);
std::vector<std::string> pretokenize_granite(std::string_view text);
std::vector<std::string> pretokenize_tekken(std::string_view text);

// The gpt2 cut with the pieces left as plain UTF-8, for raw-piece vocabularies.
std::vector<std::string> pretokenize_gpt2_raw(std::string_view text);

// End positions (in code points) of the gpt2 pieces of `cps[0..n)`.
std::vector<size_t> split_gpt2(const uint32_t* cps, size_t n);

}  // namespace zelcor
