#include "core/encdec/enc_dec_limits.h"

#include <algorithm>
#include <limits>

#include "zelcor.h"

namespace zelcor {

int32_t enc_dec_n_ctx(int32_t session_n_ctx, int32_t model_positions) {
  const int32_t cap = model_positions < 1 ? 1024 : model_positions;
  return session_n_ctx > 0 && session_n_ctx < cap ? session_n_ctx : cap;
}

int32_t enc_dec_budget(double frame_ms, int32_t T_enc) {
  if (!(frame_ms > 0.0)) return T_enc;
  const double tokens = std::min(frame_ms * T_enc / 1000.0 * 12.0, double{std::numeric_limits<int32_t>::max()});
  return tokens > 0.0 ? static_cast<int32_t>(tokens) : 0;
}

int32_t enc_dec_max_new(int32_t budget, int32_t n_ctx, int32_t n_prompt) {
  return std::min(std::max(budget, kEncDecMinNewTokens), n_ctx - n_prompt);
}

int32_t enc_dec_kv_capacity(int32_t needed, int32_t n_ctx) {
  int64_t size = 1024;
  while (size < needed) size *= 2;
  return static_cast<int32_t>(std::min<int64_t>(size, n_ctx));
}

int32_t enc_dec_subsampled_frames(int32_t frames, int32_t factor) {
  if (factor < 2) return frames;
  if ((factor & (factor - 1)) == 0) return (frames + factor - 1) / factor;
  return frames / factor;
}

bool enc_dec_fixed_step_path(int32_t device_kind) {
  switch (device_kind) {
    case ZELCOR_DEVICE_KIND_METAL:
    case ZELCOR_DEVICE_KIND_VULKAN:
    case ZELCOR_DEVICE_KIND_CUDA:
    case ZELCOR_DEVICE_KIND_ROCM:
    case ZELCOR_DEVICE_KIND_SYCL:
    case ZELCOR_DEVICE_KIND_GPU:
      return true;
    default:
      return false;
  }
}

}  // namespace zelcor
