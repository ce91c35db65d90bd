#include "models/whisper/whisper_self_mask.h"

#include "core/batch/batched_decode.h"

namespace zelcor::whisper {

BatchedSelfMask::BatchedSelfMask(int32_t initial_width, int32_t capacity, int32_t n)
    : width(initial_width), cap(capacity), batch(n), values(decode_mask(initial_width, 0, n)) {}

bool BatchedSelfMask::grow(int32_t p) {
  if (p < width) return false;
  const int32_t wider = grown_decode_window(width, p, cap);
  if (wider == width) return false;
  values = decode_mask(wider, p, batch);
  width = wider;
  return true;
}

void BatchedSelfMask::open(int32_t p) {
  if (p < 0 || p >= width) return;
  for (int32_t b = 0; b < batch; ++b) values[static_cast<size_t>(b) * width + p] = ggml_fp32_to_fp16(0.0f);
}

}  // namespace zelcor::whisper
