#include "models/granite_speech_nar/granite_nar_slots.h"

#include <algorithm>

namespace zelcor::granite_nar {

void build_text_slots(const std::vector<int32_t>& first_pass, int32_t eos, std::vector<int32_t>& slots) {
  const size_t n = first_pass.size();
  slots.assign(std::max<size_t>(8, 2 * n + 1), eos);
  for (size_t i = 0; i < n; ++i) slots[2 * i + 1] = first_pass[i];
}

void collapse_slot_logits(const float* logits, int32_t vocab, int32_t n_slots, int32_t eos,
                          std::vector<int32_t>& ids) {
  ids.clear();
  if (logits == nullptr || vocab < 1) return;
  int32_t prev = -1;
  for (int32_t u = 0; u < n_slots; ++u) {
    const float* row = logits + static_cast<int64_t>(u) * vocab;
    const auto k = static_cast<int32_t>(std::max_element(row, row + vocab) - row);
    if (k == eos) {
      prev = eos;
    } else if (k != prev) {
      ids.push_back(k);
      prev = k;
    }
  }
}

}  // namespace zelcor::granite_nar
