#include "models/whisper/whisper_self_mask.h"

#include <cmath>

namespace zelcor::whisper {
namespace {

std::vector<ggml_fp16_t> closed_rows(int32_t batch, int32_t width, int32_t open) {
  std::vector<ggml_fp16_t> v(static_cast<size_t>(batch) * static_cast<size_t>(width),
                             ggml_fp32_to_fp16(-INFINITY));
  const ggml_fp16_t zero = ggml_fp32_to_fp16(0.0f);
  for (int32_t b = 0; b < batch; ++b)
    for (int32_t i = 0; i < open && i < width; ++i) v[static_cast<size_t>(b) * width + i] = zero;
  return v;
}

}  // namespace

BatchedSelfMask::BatchedSelfMask(int32_t initial_width, int32_t capacity, int32_t n)
    : width(initial_width), cap(capacity), batch(n), values(closed_rows(n, initial_width, 0)) {}

bool BatchedSelfMask::grow(int32_t p) {
  if (p < width) return false;
  int32_t wider = width;
  while (wider < cap && p >= wider) wider *= 2;
  if (wider > cap) wider = cap;
  if (wider == width) return false;
  values = closed_rows(batch, wider, p);
  width = wider;
  return true;
}

void BatchedSelfMask::open(int32_t p) {
  if (p < 0 || p >= width) return;
  for (int32_t b = 0; b < batch; ++b) values[static_cast<size_t>(b) * width + p] = ggml_fp32_to_fp16(0.0f);
}

}  // namespace zelcor::whisper
