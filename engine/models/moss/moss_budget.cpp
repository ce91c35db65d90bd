#include "models/moss/moss_budget.h"

#include <algorithm>

#include "models/moss/moss_model.h"

namespace zelcor::moss {
namespace {

constexpr int32_t kBudgetFloor = 128;
constexpr int32_t kSmallestWindow = 1024;

}  // namespace

int32_t context_limit(int32_t session_n_ctx, const MossHparams& hp) {
  const int32_t limit = hp.max_position_embeddings;
  return session_n_ctx > 0 ? std::min(session_n_ctx, limit) : limit;
}

bool prompt_fits(int32_t t_prompt, int32_t context) {
  return static_cast<int64_t>(t_prompt) + kGenerationReserve <= context;
}

int32_t generation_budget(int32_t t_enc, int32_t context, int32_t t_prompt) {
  const int64_t wanted = std::max<int64_t>(int64_t{2} * t_enc, kBudgetFloor) + kBudgetFloor;
  return static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(wanted, int64_t{context} - t_prompt)));
}

int32_t batch_window(int32_t needed, int32_t context) {
  int64_t window = kSmallestWindow;
  while (window < needed) window *= 2;
  return static_cast<int32_t>(std::min<int64_t>(window, context));
}

}  // namespace zelcor::moss
