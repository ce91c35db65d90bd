#include "models/canary_qwen/canary_qwen_budget.h"

namespace zelcor::canary_qwen {

int32_t context_limit(int32_t session_n_ctx, int32_t max_position_embeddings) {
  return session_n_ctx >= 1 && session_n_ctx < max_position_embeddings ? session_n_ctx : max_position_embeddings;
}

bool prompt_fits(int32_t t_prompt, int32_t context) {
  return static_cast<int64_t>(t_prompt) + kGenerationFloor <= context;
}

}  // namespace zelcor::canary_qwen
