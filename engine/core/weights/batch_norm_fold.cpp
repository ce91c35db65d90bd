#include "core/weights/batch_norm_fold.h"

#include <cmath>

#include <ggml-alloc.h>
#include <ggml.h>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {
namespace {

constexpr float kBatchNormEps = 1e-5f;

std::vector<float> read_back(const ggml_tensor* t) {
  std::vector<float> values(static_cast<size_t>(ggml_nelements(t)));
  ggml_backend_tensor_get(t, values.data(), 0, values.size() * sizeof(float));
  return values;
}

}  // namespace

void fold_batch_norm(const float* weight, const float* bias, const float* mean, const float* var, size_t n,
                     float* scale, float* shift) {
  for (size_t i = 0; i < n; ++i) {
    scale[i] = weight[i] / std::sqrt(var[i] + kBatchNormEps);
    shift[i] = std::fma(-mean[i], scale[i], bias[i]);
  }
}

int fold_batch_norms(const std::vector<BatchNormFold>& folds, ggml_backend_t backend, const char* caller,
                     ggml_context** ctx, ggml_backend_buffer_t* buffer) {
  if (folds.empty()) return ZELCOR_OK;
  ggml_init_params init{2 * folds.size() * ggml_tensor_overhead() + 256, nullptr, true};
  *ctx = ggml_init(init);
  if (*ctx == nullptr) return ZELCOR_ERR_OUT_OF_MEMORY;
  for (const BatchNormFold& f : folds) {
    const int64_t n = ggml_nelements(f.weight);
    *f.scale = ggml_new_tensor_1d(*ctx, GGML_TYPE_F32, n);
    *f.shift = ggml_new_tensor_1d(*ctx, GGML_TYPE_F32, n);
  }
  *buffer = ggml_backend_alloc_ctx_tensors(*ctx, backend);
  if (*buffer == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: batch-norm fold buffer allocation failed", caller);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  for (const BatchNormFold& f : folds) {
    const auto weight = read_back(f.weight), bias = read_back(f.bias), mean = read_back(f.mean),
               var = read_back(f.var);
    std::vector<float> scale(weight.size()), shift(weight.size());
    fold_batch_norm(weight.data(), bias.data(), mean.data(), var.data(), scale.size(), scale.data(), shift.data());
    ggml_backend_tensor_set(*f.scale, scale.data(), 0, scale.size() * sizeof(float));
    ggml_backend_tensor_set(*f.shift, shift.data(), 0, shift.size() * sizeof(float));
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
