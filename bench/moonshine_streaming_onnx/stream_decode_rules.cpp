#include "stream_decode_rules.h"

#include "core/batch/repetition_guard.h"
#include "zelcor.h"

namespace zelcor::bench {

std::vector<int32_t> greedy_decode(int32_t start, int32_t end, int32_t budget, int32_t positions,
                                   const DecoderStep& step) {
  constexpr const char* kLabel = "onnxruntime decode";
  std::vector<int32_t> tokens;
  const int32_t first = step(start, 0);
  if (first == end) return tokens;
  tokens.push_back(first);
  bool repeated = false;
  for (int32_t position = 1; position < positions && static_cast<int32_t>(tokens.size()) < budget; ++position) {
    const int32_t next = step(tokens.back(), position);
    if (next == end) return tokens;
    tokens.push_back(next);
    if (repetition_guard_stop(tokens, kLabel, ZELCOR_LOG_DEBUG)) {
      repeated = true;
      break;
    }
  }
  if (!repeated) repetition_guard_trim(tokens, kLabel, ZELCOR_LOG_DEBUG);
  return tokens;
}

}  // namespace zelcor::bench
