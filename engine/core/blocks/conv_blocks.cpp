#include "core/blocks/conv_blocks.h"

#include <ggml.h>

#include "core/blocks/graph_helpers.h"

namespace zelcor {

ggml_tensor* as_f32(ggml_context* ctx, ggml_tensor* t) {
  return t->type == GGML_TYPE_F32 ? t : ggml_cast(ctx, t, GGML_TYPE_F32);
}

namespace {

ggml_tensor* per_channel(ggml_context* ctx, ggml_tensor* v) {
  return ggml_reshape_2d(ctx, v, 1, ggml_nelements(v));
}

// The operands of a convolution as one product: the im2col columns of x [K C_in, T_out, B] and the
// kernel as a [K C_in, C_out] matrix.
struct Im2colOperands {
  ggml_tensor* cols;
  ggml_tensor* kernel;
};

Im2colOperands im2col_operands(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int stride, int pad,
                               int dilation) {
  return {ggml_im2col(ctx, kernel, x, stride, 0, pad, 0, dilation, 0, false, kernel->type),
          ggml_reshape_2d(ctx, kernel, kernel->ne[0] * kernel->ne[1], kernel->ne[2])};
}

}  // namespace

ggml_tensor* conv1d_im2col_channels_major(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int stride,
                                          int pad, int dilation) {
  const Im2colOperands op = im2col_operands(ctx, kernel, x, stride, pad, dilation);
  return mul_mat_acc32(ctx, op.kernel, op.cols);
}

ggml_tensor* conv1d_im2col(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int stride, int pad,
                           int dilation) {
  if (x->ne[2] > 1) {
    return ggml_cont(
        ctx, ggml_transpose(ctx, conv1d_im2col_channels_major(ctx, kernel, x, stride, pad, dilation)));
  }
  const Im2colOperands op = im2col_operands(ctx, kernel, x, stride, pad, dilation);
  const int64_t t_out = op.cols->ne[1];
  // The columns have the kernel's type, so the product accumulates in F32 when that is F16.
  ggml_tensor* product = mul_mat_acc32(ctx, ggml_reshape_2d(ctx, op.cols, op.cols->ne[0], t_out), op.kernel);
  return ggml_reshape_3d(ctx, product, t_out, kernel->ne[2], 1);
}

ggml_tensor* conv1d_depthwise(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int stride, int pad,
                              int dilation) {
  const int64_t channels = x->ne[1];
  const int64_t batch = x->ne[2];
  ggml_tensor* x4 = ggml_reshape_4d(ctx, ggml_cont(ctx, x), x->ne[0], 1, channels, batch);
  if (batch < 2) {
    ggml_tensor* k3 = ggml_reshape_3d(ctx, kernel, kernel->ne[0], 1, channels);
    ggml_tensor* cols = ggml_im2col(ctx, k3, x4, stride, 0, pad, 0, dilation, 0, false, kernel->type);
    ggml_tensor* product = ggml_mul_mat(ctx, cols, k3);  // [T_out, 1, C]
    if (kernel->type == GGML_TYPE_F16) ggml_node_set_prec(product, GGML_PREC_F32);
    return ggml_reshape_3d(ctx, product, cols->ne[1], channels, 1);
  }
  ggml_tensor* k4 = ggml_reshape_4d(ctx, as_f32(ctx, kernel), kernel->ne[0], 1, 1, channels);
  ggml_tensor* y = ggml_conv_2d_dw_direct(ctx, k4, x4, stride, 1, pad, 0, dilation, 1);
  return ggml_reshape_3d(ctx, y, y->ne[0], channels, batch);
}

ggml_tensor* conv2d_dw_im2col(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int s0, int s1, int p0,
                              int p1, int d0, int d1) {
  const int64_t channels = x->ne[2];
  const int64_t batch = x->ne[3];
  ggml_tensor* k4 = ggml_reshape_4d(ctx, kernel, kernel->ne[0], kernel->ne[1], 1, channels);
  ggml_tensor* x4 = ggml_reshape_4d(ctx, ggml_cont(ctx, x), x->ne[0], x->ne[1], 1, channels * batch);
  ggml_tensor* cols = ggml_im2col(ctx, k4, x4, s0, s1, p0, p1, d0, d1, true, kernel->type);
  const int64_t ow = cols->ne[1];
  const int64_t oh = cols->ne[2];
  ggml_tensor* cols4 = ggml_reshape_4d(ctx, cols, cols->ne[0], ow * oh, channels, batch);
  ggml_tensor* rows = ggml_reshape_3d(ctx, k4, kernel->ne[0] * kernel->ne[1], 1, channels);
  ggml_tensor* product = ggml_mul_mat(ctx, rows, cols4);  // [1, OW*OH, C, B]
  if (kernel->type == GGML_TYPE_F16) ggml_node_set_prec(product, GGML_PREC_F32);
  return ggml_reshape_4d(ctx, product, ow, oh, channels, batch);
}

ggml_tensor* conv1d_depthwise_channels_last(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int pad) {
  const int64_t k = kernel->ne[0];
  const int64_t c = x->ne[0];
  const int64_t t = x->ne[1];
  const int64_t batch = x->ne[2];
  // Time runs along the height, so the CPU kernel shares the frames among its threads (it splits rows).
  // The kernel held channel-major, [C, K] in memory, described as [1, K, 1, C] over its [K, C] transpose.
  ggml_tensor* kc = ggml_cont(ctx, ggml_transpose(ctx, ggml_reshape_2d(ctx, as_f32(ctx, kernel), k, c)));
  ggml_tensor* k4 = ggml_permute(ctx, ggml_reshape_4d(ctx, kc, c, 1, 1, k), 3, 0, 2, 1);
  // x described as [1, T, C, B] with channels contiguous; the width's stride lies between the channel and
  // the frame strides, as the channels-last layout requires. The result keeps that layout.
  const size_t f = sizeof(float);
  ggml_tensor* xv = ggml_view_4d(ctx, x, c, 1, t, batch, 2 * f, c * f, c * t * f, 0);
  ggml_tensor* x4 = ggml_permute(ctx, xv, 2, 0, 1, 3);
  ggml_tensor* y = ggml_conv_2d_dw_direct(ctx, k4, x4, 1, 1, 0, pad, 1, 1);
  return ggml_reshape_3d(ctx, ggml_permute(ctx, y, 2, 1, 0, 3), c, y->ne[1], y->ne[3]);
}

ggml_tensor* conv2d_f32(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int s0, int s1, int p0,
                        int p1, int d0, int d1) {
  return ggml_conv_2d_dw_direct(ctx, as_f32(ctx, kernel), x, s0, s1, p0, p1, d0, d1);
}

ggml_tensor* channel_affine(ggml_context* ctx, ggml_tensor* x, ggml_tensor* scale, ggml_tensor* shift) {
  if (scale != nullptr) x = ggml_mul(ctx, x, per_channel(ctx, scale));
  if (shift != nullptr) x = ggml_add(ctx, x, per_channel(ctx, shift));
  return x;
}

}  // namespace zelcor
