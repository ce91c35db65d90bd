#include "core/blocks/conv_module.h"

#include <ggml.h>

#include "core/blocks/conv_blocks.h"
#include "core/blocks/graph_helpers.h"

namespace zelcor {
namespace {

ggml_tensor* swap_time_channels(ggml_context* ctx, ggml_tensor* x) {
  return ggml_cont(ctx, ggml_transpose(ctx, x));
}

ggml_tensor* per_channel(ggml_context* ctx, ggml_tensor* v) {
  return ggml_reshape_2d(ctx, v, 1, ggml_nelements(v));
}

// Pointwise convolution. Direct: x [C_in, T, B] -> [C_out, T, B]; otherwise x [T, C_in, B] -> [T, C_out, B].
ggml_tensor* pointwise(ggml_context* ctx, ggml_tensor* x, ggml_tensor* weight, ggml_tensor* bias,
                       bool direct) {
  if (direct) return linear(ctx, x, weight, bias);
  ggml_tensor* kernel = ggml_reshape_3d(ctx, weight, 1, weight->ne[0], weight->ne[1]);
  ggml_tensor* y = conv1d_im2col(ctx, kernel, x, 1, 0, 1);
  return bias != nullptr ? ggml_add(ctx, y, per_channel(ctx, bias)) : y;
}

// Channel `index` (0 or 1) of C-channel halves along dimension `dim` of a contiguous 3-D tensor, as a view
// whose rows stay contiguous.
ggml_tensor* half_view(ggml_context* ctx, ggml_tensor* t, int dim, int index) {
  if (dim == 0) {
    const int64_t c = t->ne[0] / 2;
    return ggml_view_3d(ctx, t, c, t->ne[1], t->ne[2], t->nb[1], t->nb[2], index * c * t->nb[0]);
  }
  const int64_t c = t->ne[1] / 2;
  return ggml_view_3d(ctx, t, t->ne[0], c, t->ne[2], t->nb[1], t->nb[2], index * c * t->nb[1]);
}

ggml_tensor* half(ggml_context* ctx, ggml_tensor* t, int dim, int index) {
  return ggml_cont(ctx, half_view(ctx, t, dim, index));
}

// The module on [C, T, B] throughout: x [C, T, B] -> [C, T, B].
ggml_tensor* channels_last_module(ggml_context* ctx, ggml_tensor* x, const ConvModuleWeights& w,
                                  const ConvModuleOptions& o, int pad) {
  ggml_tensor* pair = pointwise(ctx, x, w.pw1_w, w.pw1_b, true);
  // The CPU's sigmoid and product read the halves in place, row by row.
  ggml_tensor* gated =
      ggml_mul(ctx, half_view(ctx, pair, 0, 0), ggml_sigmoid(ctx, half_view(ctx, pair, 0, 1)));
  if (o.conv_time_mask != nullptr) {
    ggml_tensor* m = o.conv_time_mask;
    gated = ggml_mul(ctx, gated, ggml_reshape_3d(ctx, m, 1, m->ne[0], ggml_nelements(m) / m->ne[0]));
  }
  ggml_tensor* y = conv1d_depthwise_channels_last(ctx, w.dw_w, gated, pad);
  if (w.dw_b != nullptr) y = ggml_add(ctx, y, w.dw_b);
  if (o.conv_layer_norm) {
    y = norm_affine(ctx, y, w.conv_ln_w, w.conv_ln_b);
  } else {
    if (w.bn_scale != nullptr) y = ggml_mul(ctx, y, w.bn_scale);
    if (w.bn_shift != nullptr) y = ggml_add(ctx, y, w.bn_shift);
  }
  return pointwise(ctx, ggml_silu(ctx, y), w.pw2_w, w.pw2_b, true);
}

}  // namespace

ggml_tensor* conformer_conv_module(ggml_context* ctx, ggml_tensor* x, const ConvModuleWeights& w,
                                   const ConvModuleOptions& o) {
  const int kernel = o.conv_kernel;
  int left = o.conv_context_left;
  int right = o.conv_context_right;
  if (left < 0 || right < 0) left = right = (kernel - 1) / 2;
  // A single frame reads as a contiguous tensor to ggml, which would take the time-major kernel.
  if (o.channels_last && o.direct_pointwise && left == right && o.conv_cache == nullptr && x->ne[1] > 1) {
    return channels_last_module(ctx, x, w, o, right);
  }

  // 1-2. First pointwise convolution to the gated pair; gating gives [T, C, B].
  ggml_tensor* gated = nullptr;
  if (o.direct_pointwise) {
    ggml_tensor* pair = pointwise(ctx, x, w.pw1_w, w.pw1_b, true);
    gated = swap_time_channels(
        ctx, ggml_mul(ctx, half(ctx, pair, 0, 0), ggml_sigmoid(ctx, half(ctx, pair, 0, 1))));
  } else {
    ggml_tensor* pair = pointwise(ctx, swap_time_channels(ctx, x), w.pw1_w, w.pw1_b, false);
    gated = ggml_mul(ctx, half(ctx, pair, 1, 0), ggml_sigmoid(ctx, half(ctx, pair, 1, 1)));
  }
  if (o.conv_time_mask != nullptr) gated = ggml_mul(ctx, gated, o.conv_time_mask);

  // 3. Padding in time: symmetric padding without a cache is left to the convolution.
  int conv_pad = right;
  if (left != right || o.conv_cache != nullptr) {
    conv_pad = 0;
    ggml_tensor* extended = nullptr;
    if (o.conv_cache != nullptr) {
      extended = ggml_concat(ctx, o.conv_cache, gated, 0);
      if (o.conv_cache_out != nullptr && o.cache_graph != nullptr && left > 0) {
        ggml_tensor* last =
            ggml_view_3d(ctx, extended, left, extended->ne[1], extended->ne[2], extended->nb[1],
                         extended->nb[2], (extended->ne[0] - left) * extended->nb[0]);
        ggml_build_forward_expand(o.cache_graph, ggml_cpy(ctx, last, o.conv_cache_out));
      }
    } else {
      extended = ggml_pad_ext(ctx, gated, left, 0, 0, 0, 0, 0, 0, 0);
    }
    gated = right > 0 ? ggml_pad_ext(ctx, extended, 0, right, 0, 0, 0, 0, 0, 0) : extended;
  }

  // 4. Depthwise convolution, stride 1, dilation 1.
  const int64_t channels = gated->ne[1];
  const int64_t batch = gated->ne[2];
  ggml_tensor* y = nullptr;
  if (o.direct_depthwise) {
    ggml_tensor* k4 = ggml_reshape_4d(ctx, w.dw_w, w.dw_w->ne[0], 1, 1, channels);
    ggml_tensor* x4 = ggml_reshape_4d(ctx, ggml_cont(ctx, gated), gated->ne[0], 1, channels, batch);
    y = conv2d_f32(ctx, k4, x4, 1, 1, conv_pad, 0, 1, 1);
    y = ggml_reshape_3d(ctx, y, y->ne[0], channels, batch);
  } else {
    ggml_tensor* k3 = ggml_reshape_3d(ctx, w.dw_w, w.dw_w->ne[0], 1, channels);
    y = conv1d_depthwise(ctx, k3, gated, 1, conv_pad, 1);
  }
  if (w.dw_b != nullptr) y = ggml_add(ctx, y, per_channel(ctx, w.dw_b));

  // 5-7. Norm, SiLU and the second pointwise convolution; result [C, T, B].
  if (o.conv_layer_norm) {
    y = ggml_silu(ctx, norm_affine(ctx, swap_time_channels(ctx, y), w.conv_ln_w, w.conv_ln_b));
    if (o.direct_pointwise) return pointwise(ctx, y, w.pw2_w, w.pw2_b, true);
    return swap_time_channels(ctx, pointwise(ctx, swap_time_channels(ctx, y), w.pw2_w, w.pw2_b, false));
  }
  y = ggml_silu(ctx, channel_affine(ctx, y, w.bn_scale, w.bn_shift));
  if (o.direct_pointwise) return pointwise(ctx, swap_time_channels(ctx, y), w.pw2_w, w.pw2_b, true);
  return swap_time_channels(ctx, pointwise(ctx, y, w.pw2_w, w.pw2_b, false));
}

}  // namespace zelcor
