#include "core/blocks/graph_helpers.h"

#include <ggml.h>

#include "core/backend/tensor_dump.h"

namespace zelcor {

ggml_tensor* set_tensor_name(ggml_tensor* tensor, const char* name) {
  if (tensor != nullptr) ggml_set_name(tensor, name);
  return tensor;
}

ggml_tensor* graph_input(ggml_context* ctx, ggml_type type, int64_t ne0, int64_t ne1, int64_t ne2,
                         int64_t ne3, const char* name) {
  ggml_tensor* t = ggml_new_tensor_4d(ctx, type, ne0, ne1, ne2, ne3);
  if (t == nullptr) return nullptr;
  ggml_set_name(t, name);
  ggml_set_input(t);
  return t;
}

ggml_tensor* debug_tap(ggml_tensor* tensor, const char* name) {
  return debug_mark_output(set_tensor_name(tensor, name));
}

ggml_tensor* mul_mat_acc32(ggml_context* ctx, ggml_tensor* weight, ggml_tensor* x) {
  ggml_tensor* product = ggml_mul_mat(ctx, weight, x);
  if (weight->type == GGML_TYPE_F16) ggml_node_set_prec(product, GGML_PREC_F32);
  return product;
}

ggml_tensor* linear(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias) {
  ggml_tensor* y = mul_mat_acc32(ctx, weight, x);
  return bias != nullptr ? ggml_add(ctx, y, bias) : y;
}

ggml_tensor* norm_affine(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias) {
  ggml_tensor* y = ggml_norm(ctx, x, 1e-5f);
  if (weight != nullptr) y = ggml_mul(ctx, y, weight);
  if (bias != nullptr) y = ggml_add(ctx, y, bias);
  return y;
}

ggml_tensor* ff_half_residual(ggml_context* ctx, ggml_tensor* x, ggml_tensor* norm_w, ggml_tensor* norm_b,
                              ggml_tensor* up_w, ggml_tensor* up_b, ggml_tensor* down_w,
                              ggml_tensor* down_b) {
  ggml_tensor* h = linear(ctx, norm_affine(ctx, x, norm_w, norm_b), up_w, up_b);
  h = linear(ctx, ggml_silu(ctx, h), down_w, down_b);
  return ggml_add(ctx, x, ggml_scale(ctx, h, 0.5f));
}

}  // namespace zelcor
