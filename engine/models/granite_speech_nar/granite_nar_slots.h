#pragma once

#include <cstdint>
#include <vector>

namespace zelcor::granite_nar {

// The decoder's text positions: max(8, 2n + 1) slots of the end-of-text id with the n first-pass ids
// at the odd slots 1, 3, ...
void build_text_slots(const std::vector<int32_t>& first_pass, int32_t eos, std::vector<int32_t>& slots);

// The transcript's ids from the slots' logits (n_slots rows of vocab): each slot's argmax (the lower id
// on a tie) is kept unless it is end-of-text or repeats the last kept id with no end-of-text between.
void collapse_slot_logits(const float* logits, int32_t vocab, int32_t n_slots, int32_t eos,
                          std::vector<int32_t>& ids);

}  // namespace zelcor::granite_nar
