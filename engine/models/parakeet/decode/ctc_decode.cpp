#include "models/parakeet/decode/ctc_decode.h"

#include <cmath>
#include <cstddef>

#include "core/api/log.h"
#include "core/decode/ctc_greedy.h"
#include "zelcor.h"

namespace zelcor::parakeet {

int decode_ctc(const CtcHead& head, const float* frames, int32_t T, int32_t D, std::vector<EmittedToken>& out) {
  if (frames == nullptr || T < 1 || D < 1) return ZELCOR_ERR_INVALID_ARGUMENT;
  if (D != head.d_enc) {
    log_printf(ZELCOR_LOG_ERROR, "parakeet decoder (ctc): enc d_model mismatch (got %d, expected %d)", D, head.d_enc);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  const int32_t C = head.classes;
  std::vector<float> logprobs;
  ctc_logits(frames, T, D, head.weight.data(), head.bias.data(), C, logprobs);
  log_softmax_rows(logprobs.data(), T, C);
  std::vector<int32_t> ids, at;
  ctc_greedy_collapse(logprobs.data(), T, C, C - 1, ids, at);
  for (size_t i = 0; i < ids.size(); ++i) {
    const float lp = logprobs[static_cast<size_t>(at[i]) * static_cast<size_t>(C) + static_cast<size_t>(ids[i])];
    out.push_back({ids[i], std::exp(lp), at[i], 1});
  }
  return ZELCOR_OK;
}

}  // namespace zelcor::parakeet
