#pragma once

#include <cstddef>
#include <vector>

#include <ggml-backend.h>

struct ggml_context;
struct ggml_tensor;

// Batch normalisation folded at load into a per-channel scale and shift, so that no graph
// normalises with running statistics.
namespace zelcor {

// scale = weight / sqrt(var + 1e-5), shift = bias - mean * scale (fused multiply-add), over n
// channels.
void fold_batch_norm(const float* weight, const float* bias, const float* mean, const float* var, size_t n,
                     float* scale, float* shift);

// One batch norm of the file (F32 tensors of one length, allocated) and the slots of its folded
// scale and shift.
struct BatchNormFold {
  const ggml_tensor *weight = nullptr, *bias = nullptr, *mean = nullptr, *var = nullptr;
  ggml_tensor** scale = nullptr;
  ggml_tensor** shift = nullptr;
};

// Folds every entry on the host into two new F32 tensors held in a new context `*ctx` (metadata
// only) and one buffer `*buffer` on `backend`; the caller frees both. Nothing to fold: 0 and no
// context. 7 when the context or the buffer cannot be made ("<caller>: batch-norm fold buffer
// allocation failed").
int fold_batch_norms(const std::vector<BatchNormFold>& folds, ggml_backend_t backend, const char* caller,
                     ggml_context** ctx, ggml_backend_buffer_t* buffer);

}  // namespace zelcor
