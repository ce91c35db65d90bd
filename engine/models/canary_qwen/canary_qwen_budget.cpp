#include "models/canary_qwen/canary_qwen_budget.h"

#include <algorithm>
#include <limits>

namespace zelcor::canary_qwen {
namespace {

constexpr double kTokensPerSecond = 12.0;

}  // namespace

int32_t context_limit(int32_t session_n_ctx, int32_t max_position_embeddings) {
  return session_n_ctx >= 1 && session_n_ctx < max_position_embeddings ? session_n_ctx : max_position_embeddings;
}

bool prompt_fits(int32_t t_prompt, int32_t context) {
  return static_cast<int64_t>(t_prompt) + kOutputFloor <= context;
}

int32_t generation_budget(double ms_per_audio_token, int32_t n_audio, int32_t context, int32_t t_prompt) {
  int64_t budget = 0;
  if (n_audio >= 1) {
    if (ms_per_audio_token <= 0.0) {
      budget = n_audio;
    } else {
      const double rated = ms_per_audio_token * n_audio / 1000.0 * kTokensPerSecond;
      budget = rated > 0.0 ? static_cast<int64_t>(std::min(rated, double{std::numeric_limits<int32_t>::max()})) : 0;
    }
  }
  budget = std::max<int64_t>(budget, kOutputFloor);
  budget = std::min<int64_t>(budget, static_cast<int64_t>(context) - t_prompt);
  return static_cast<int32_t>(std::max<int64_t>(budget, 0));
}

}  // namespace zelcor::canary_qwen
