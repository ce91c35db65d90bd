#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace zelcor::bench {

// One decoder step: the best next token after `token` at `position`.
using DecoderStep = std::function<int32_t(int32_t token, int32_t position)>;

// Greedy decoding under our engine's rules for one start token: the first step at position 0, then
// one step a position until the end token (not kept), `budget` tokens, the last of `positions`, or the
// engine's repetition guard; a decode cut short of the end token is trimmed by the guard.
std::vector<int32_t> greedy_decode(int32_t start, int32_t end, int32_t budget, int32_t positions,
                                   const DecoderStep& step);

}  // namespace zelcor::bench
