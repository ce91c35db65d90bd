#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/tokenizer.h"

namespace zelcor {

// 0, or 1 after logging the first bracketed piece of `text` ("<...>" or "[...]", at most
// 48 bytes) that is a control piece, a <|...|>-form piece, or the bos or eos piece.
// `name` says which prompting text it is ("vocabulary", "prompt", "prefix").
zelcor_status reject_control_tokens(const Tokenizer& tok, std::string_view text, const char* name);

// The first `n_vocabulary` terms, skipping NULL and empty entries; none for a NULL array
// or a count of 0 or less.
std::vector<std::string> run_params_vocabulary(const char* const* vocabulary, int32_t n_vocabulary);

// A copy without leading and trailing space, tab, line feed, vertical tab, form feed and
// carriage return.
std::string trim_whitespace(std::string_view text);

}  // namespace zelcor
