#include "models/voxtral/voxtral_budget.h"

#include <algorithm>
#include <cstdint>

namespace zelcor::voxtral {

int32_t context_limit(int32_t session_n_ctx, int32_t max_positions) {
  return session_n_ctx >= 1 ? std::min(session_n_ctx, max_positions) : max_positions;
}

bool prompt_fits(int32_t t_prompt, int32_t context) {
  return static_cast<int64_t>(t_prompt) + kGenerationReserve <= context;
}

int32_t generation_budget(int32_t n_audio, int32_t context, int32_t t_prompt) {
  const int64_t room = static_cast<int64_t>(context) - t_prompt;
  return static_cast<int32_t>(
      std::max<int64_t>(0, std::min<int64_t>(std::max(n_audio, kGenerationReserve), room)));
}

int32_t decode_budget(bool instruct, int32_t n_audio, int32_t context, int32_t t_prompt) {
  if (instruct) return std::max(0, context - t_prompt);
  return generation_budget(n_audio, context, t_prompt);
}

}  // namespace zelcor::voxtral
