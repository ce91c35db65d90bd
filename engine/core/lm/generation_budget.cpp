#include "core/lm/generation_budget.h"

#include <algorithm>
#include <limits>

#include "core/api/log.h"
#include "zelcor.h"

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

int32_t run_context(int32_t max_positions, int32_t session_n_ctx) {
  return session_n_ctx > 0 && session_n_ctx < max_positions ? session_n_ctx : max_positions;
}

int check_generation_room(const char* caller, int32_t n_audio, int32_t t_prompt, int32_t context) {
  if (t_prompt + kGenerationFloor <= context) return ZELCOR_OK;
  log_printf(ZELCOR_LOG_ERROR,
             "%s: input too long — %d audio + %d prompt tokens leave no room for output within the %d-token "
             "context (need %d). Shorten the audio (see zelcor_capabilities.max_audio_ms) or split it into "
             "segments.",
             caller, n_audio, t_prompt - n_audio, context, t_prompt + kGenerationFloor);
  return ZELCOR_ERR_INPUT_TOO_LONG;
}

}  // namespace zelcor
