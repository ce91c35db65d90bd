#include "models/voxtral_realtime/voxtral_realtime_drafts.h"

#include <cstddef>
#include <utility>

namespace zelcor::voxtral_realtime {

PromptLookup::PromptLookup(std::vector<int32_t> history, int32_t reserve) : history_(std::move(history)) {
  last_index_.max_load_factor(1.0f);
  last_index_.reserve(static_cast<size_t>(reserve > 0 ? reserve : 1));
}

std::vector<int32_t> PromptLookup::drafts(int32_t pos, int32_t k) {
  for (; recorded_ < pos; ++recorded_) last_index_[history_[static_cast<size_t>(recorded_)]] = recorded_;
  std::vector<int32_t> out(static_cast<size_t>(k), kFallbackDraft);
  const auto found = last_index_.find(history_[static_cast<size_t>(pos)]);
  if (found == last_index_.end()) return out;
  for (int32_t j = 0; j < k; ++j) {
    const size_t at = static_cast<size_t>(found->second) + 1 + static_cast<size_t>(j);
    if (at >= history_.size()) break;
    out[static_cast<size_t>(j)] = history_[at];
  }
  return out;
}

}  // namespace zelcor::voxtral_realtime
