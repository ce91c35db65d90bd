#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/tokenizer.h"
#include "zelcor.h"

namespace zelcor {

// 0, or 1 after logging the first bracketed piece of `text` ("<...>" or "[...]", at most
// 48 bytes) that is a control piece, a <|...|>-form piece, or the bos or eos piece.
// `name` says which prompting text it is ("vocabulary", "prompt", "prefix").
zelcor_status reject_control_tokens(const Tokenizer& tok, std::string_view text, const char* name);

// The first `n_vocabulary` terms of a full-size run record (as copied over its defaults),
// skipping NULL and empty entries; none for a NULL record or array or a count of 0 or less.
std::vector<std::string> run_params_vocabulary(const zelcor_run_params* params);

// A copy without leading and trailing space, tab, line feed, vertical tab, form feed and
// carriage return.
std::string trim_whitespace(std::string_view text);

}  // namespace zelcor
