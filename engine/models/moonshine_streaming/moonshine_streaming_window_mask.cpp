#include "models/moonshine_streaming/moonshine_streaming_window_mask.h"

#include <cstddef>
#include <limits>

namespace zelcor::moonshine_streaming {

void fill_window_mask(int32_t T_enc, int32_t left, int32_t right, float* dst) {
  const float closed = -std::numeric_limits<float>::infinity();
  for (int64_t i = 0; i < T_enc; ++i) {
    for (int64_t j = 0; j < T_enc; ++j) {
      const bool open = j <= i ? i - j < left : j - i < right;
      dst[static_cast<size_t>(i * T_enc + j)] = open ? 0.0f : closed;
    }
  }
}

}  // namespace zelcor::moonshine_streaming
