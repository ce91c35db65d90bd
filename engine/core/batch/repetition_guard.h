#pragma once

#include <cstdint>
#include <vector>

// Detection of a decode that has started repeating one block of tokens. Both forms are off
// when ZELCOR_NO_REPETITION_GUARD is a set switch (read once per process).
namespace zelcor {

// Whether the guard is on for this process.
bool repetition_guard_enabled();

// Run after each new token. When the list ends in enough copies of a block of 1 to 128 tokens,
// the trailing copies but one are removed, a warning is logged at `level` and true is returned:
// the decoder stops and reports status 19.
bool repetition_guard_stop(std::vector<int32_t>& tokens, const char* label, int level);

// Run when a decode ends at its token budget: removes the trailing copies but one of a repeated
// block of 1 to 256 tokens. Returns the number of tokens dropped.
int repetition_guard_trim(std::vector<int32_t>& tokens, const char* label, int level);

// The span, in tokens, that must repeat with period `block` for the stop form and the trim form.
int64_t repetition_stop_span(int block);
int64_t repetition_trim_span(int block);

}  // namespace zelcor
