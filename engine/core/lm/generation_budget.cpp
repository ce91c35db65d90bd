#include "core/lm/generation_budget.h"

#include <algorithm>
#include <limits>

namespace zelcor {

int32_t generation_budget(double ms_per_token, int32_t n_audio, int32_t context, int32_t t_prompt) {
  int64_t budget = 0;
  if (n_audio >= 1) {
    if (ms_per_token > 0) {
      const double r = ms_per_token * n_audio / 1000.0 * 12.0;
      budget =
          r > 0 ? static_cast<int64_t>(std::min(r, static_cast<double>(std::numeric_limits<int32_t>::max())))
                : 0;
    } else {
      budget = n_audio;
    }
  }
  const int64_t max_new = std::min<int64_t>(std::max<int64_t>(budget, kGenerationFloor), context - t_prompt);
  return static_cast<int32_t>(std::max<int64_t>(max_new, 0));
}

}  // namespace zelcor
