#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zelcor::voxtral_realtime {

// The token drafted where the history offers nothing.
inline constexpr int32_t kFallbackDraft = 32;

// Prompt-lookup drafting: the tokens that followed the current token's previous occurrence in the
// history. Occurrences are recorded only once they lie before the current position, so the current
// token never finds itself.
class PromptLookup {
 public:
  // The history starts with the prompt and the first generated token; `reserve` sizes the map.
  PromptLookup(std::vector<int32_t> history, int32_t reserve);

  // k drafts for the token at position `pos` (the history's last one): history[i + 1 + j] after the
  // latest occurrence i before pos, kFallbackDraft where that runs out or there is none.
  std::vector<int32_t> drafts(int32_t pos, int32_t k);

  void append(int32_t token) { history_.push_back(token); }
  const std::vector<int32_t>& history() const { return history_; }

 private:
  std::vector<int32_t> history_;
  std::unordered_map<int32_t, int32_t> last_index_;
  int32_t recorded_ = 0;  // history[0 .. recorded_ - 1] are in the map
};

}  // namespace zelcor::voxtral_realtime
