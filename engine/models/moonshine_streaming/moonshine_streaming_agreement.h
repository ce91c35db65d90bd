#pragma once

#include <cstdint>
#include <deque>
#include <vector>

// How many of a stream's decoded tokens are final: those the latest N decodes agree on.
namespace zelcor::moonshine_streaming {

// Adds `tokens` to the latest decodes (at most N kept, N = agreement_n or 3 for 0) and returns the
// shortest common prefix of the oldest kept list with each kept list; 0 while fewer than N are held.
// With N = 1 every token counts and `decodes` is left alone.
int32_t agreed_prefix_tokens(std::deque<std::vector<int32_t>>& decodes, int32_t agreement_n,
                             const std::vector<int32_t>& tokens);

// The committed token count after a decode of `tokens`: the agreed prefix, never below `committed`.
int32_t committed_tokens_after(std::deque<std::vector<int32_t>>& decodes, int32_t agreement_n,
                               int32_t committed, const std::vector<int32_t>& tokens);

}  // namespace zelcor::moonshine_streaming
