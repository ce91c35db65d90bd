#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/tokenizer.h"

namespace zelcor {

// How an architecture writes its vocabulary terms into a prompt: prefix, the terms with
// the separator between them, suffix; nothing at all for no terms.
struct VocabularyJoiner {
  std::string prefix;
  std::string separator;
  std::string suffix;
};

struct BudgetedPrompt {
  std::vector<int32_t> vocabulary_ids;
  std::vector<int32_t> context_ids;
  uint64_t kept_terms = 0;
  std::string vocabulary_text;
};

std::string join_vocabulary_terms(const VocabularyJoiner& joiner, const std::vector<std::string>& terms, size_t k);

// Checks and encodes the joined text of the first `k` terms into `out`.
zelcor_status encode_vocabulary_terms(const Tokenizer& tok, const VocabularyJoiner& joiner,
                                const std::vector<std::string>& terms, size_t k, std::vector<int32_t>& out);

// Encodes the vocabulary and the context so that together they take at most `budget`
// tokens (negative counts as 0): the vocabulary comes first and keeps a leading part of
// its terms, the context keeps its last tokens. `name` prefixes the warning that reports
// what was dropped.
zelcor_status apply_prompt_budget(const Tokenizer& tok, const std::vector<std::string>& terms,
                            const VocabularyJoiner& joiner, std::string_view context, int32_t budget,
                            const char* name, BudgetedPrompt& result);

}  // namespace zelcor
