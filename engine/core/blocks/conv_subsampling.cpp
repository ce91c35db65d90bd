#include "core/blocks/conv_subsampling.h"

#include <ggml.h>

#include <string>

#include "core/api/log.h"
#include "core/blocks/conv_blocks.h"
#include "core/blocks/graph_helpers.h"

namespace zelcor {
namespace {

class StepNamer {
 public:
  explicit StepNamer(const char* prefix) : prefix_(prefix) {}
  ggml_tensor* operator()(ggml_tensor* t, const char* step) const {
    if (prefix_ == nullptr) return t;
    return set_tensor_name(t, (std::string(prefix_) + "." + step).c_str());
  }

 private:
  const char* prefix_;
};

ggml_tensor* add_channel_bias(ggml_context* ctx, ggml_tensor* x, ggml_tensor* bias) {
  if (bias == nullptr) return x;
  return ggml_add(ctx, x, ggml_reshape_4d(ctx, bias, 1, 1, ggml_nelements(bias), 1));
}

// Depthwise kernel [KW, KH, 1, C] as the CPU's channels-last kernel reads it: [KH][KW][C] in memory,
// described as [KW, KH, 1, C].
ggml_tensor* channels_last_kernel(ggml_context* ctx, ggml_tensor* kernel) {
  const int64_t kw = kernel->ne[0], kh = kernel->ne[1], c = kernel->ne[3];
  ggml_tensor* kc = ggml_cont(ctx, ggml_transpose(ctx, ggml_reshape_2d(ctx, kernel, kw * kh, c)));
  return ggml_permute(ctx, ggml_reshape_4d(ctx, kc, c, 1, kw, kh), 3, 2, 0, 1);
}

// A stride-2 depthwise convolution of x [C, W, H, B] (contiguous); result [C, W', H', B] (contiguous).
ggml_tensor* depthwise_channels_last(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x, int pad) {
  // x described as [W, H, C, B] over its channels-last memory; the result keeps that layout.
  ggml_tensor* y = ggml_conv_2d_dw_direct(ctx, channels_last_kernel(ctx, kernel), ggml_permute(ctx, x, 2, 0, 1, 3),
                                          2, 2, pad, pad, 1, 1);
  return ggml_permute(ctx, y, 1, 2, 0, 3);
}

// A 1 x 1 convolution [1, 1, C_in, C_out] of x [C_in, W, H, B] as one product; result [C_out, W, H, B].
ggml_tensor* pointwise_channels_last(ggml_context* ctx, ggml_tensor* kernel, ggml_tensor* x) {
  ggml_tensor* rows = ggml_reshape_2d(ctx, kernel, kernel->ne[2], kernel->ne[3]);
  ggml_tensor* y = ggml_mul_mat(ctx, rows, ggml_reshape_2d(ctx, x, x->ne[0], ggml_nelements(x) / x->ne[0]));
  return ggml_reshape_4d(ctx, y, kernel->ne[3], x->ne[1], x->ne[2], x->ne[3]);
}

}  // namespace

ggml_tensor* conv_subsampling(ggml_context* ctx, const SubsamplingWeights& w, ggml_tensor* mel,
                              const SubsamplingOptions& o, const char* debug_prefix, const char* encoder_name,
                              SubsamplingMasks* masks) {
  const StepNamer name(debug_prefix);
  const int64_t batch = mel->ne[2];
  // An image of width n_mels and height T with one channel.
  ggml_tensor* x = name(ggml_cont(ctx, ggml_transpose(ctx, mel)), "mel_t");
  x = ggml_reshape_4d(ctx, x, x->ne[0], x->ne[1], 1, batch);

  const int pad = o.causal ? 0 : 1;
  // Zero padding of 2 before and 1 after along the image's width and height, dimensions `dim` and dim + 1.
  auto causal_pad = [&](ggml_tensor* t, int dim) {
    if (!o.causal) return t;
    return dim == 0 ? ggml_pad_ext(ctx, t, 2, 1, 2, 1, 0, 0, 0, 0) : ggml_pad_ext(ctx, t, 0, 0, 2, 1, 2, 1, 0, 0);
  };
  int stage = 0;
  // The mask input is [1, T_s, 1, B] in both layouts; frames lie along dimension `dim` of t.
  auto stage_mask = [&](ggml_tensor* t, int dim) {
    if (masks == nullptr) return t;
    static const char* const kNames[3] = {"pre_encode.valid_mask.s1", "pre_encode.valid_mask.s2",
                                          "pre_encode.valid_mask.s3"};
    ggml_tensor* m = ggml_new_tensor_4d(ctx, GGML_TYPE_F32, 1, t->ne[dim], 1, batch);
    ggml_set_name(m, kNames[stage]);
    ggml_set_input(m);
    (*masks)[stage++] = m;
    return ggml_mul(ctx, t, dim == 1 ? m : ggml_reshape_4d(ctx, m, 1, 1, t->ne[dim], batch));
  };

  struct Separable {
    ggml_tensor *dw_w, *dw_b, *pw_w, *pw_b;
    const char *dw_name, *pw_name, *relu_name;
  };
  const Separable stages[2] = {{w.conv2_w, w.conv2_b, w.conv3_w, w.conv3_b, "conv2", "conv3", "relu3"},
                               {w.conv5_w, w.conv5_b, w.conv6_w, w.conv6_b, "conv5", "conv6", "relu6"}};
  if (o.channels_last) {
    // [C, F, T, B] throughout: the first convolution as the product of its kernel rows and the im2col columns.
    const int64_t c = w.conv0_w->ne[3];
    ggml_tensor* cols = ggml_im2col(ctx, w.conv0_w, causal_pad(x, 0), 2, 2, pad, pad, 1, 1, true, GGML_TYPE_F32);
    ggml_tensor* c0 = ggml_mul_mat(ctx, ggml_reshape_2d(ctx, as_f32(ctx, w.conv0_w), cols->ne[0], c),
                                   ggml_reshape_2d(ctx, cols, cols->ne[0], ggml_nelements(cols) / cols->ne[0]));
    c0 = ggml_reshape_4d(ctx, c0, c, cols->ne[1], cols->ne[2], cols->ne[3]);
    x = name(w.conv0_b != nullptr ? ggml_add(ctx, c0, w.conv0_b) : c0, "conv0");
    x = stage_mask(name(ggml_relu(ctx, x), "relu0"), 2);
    for (const Separable& s : stages) {
      ggml_tensor* dw = depthwise_channels_last(ctx, as_f32(ctx, s.dw_w), causal_pad(x, 1), pad);
      x = name(s.dw_b != nullptr ? ggml_add(ctx, dw, s.dw_b) : dw, s.dw_name);
      ggml_tensor* pw = pointwise_channels_last(ctx, as_f32(ctx, s.pw_w), x);
      x = name(s.pw_b != nullptr ? ggml_add(ctx, pw, s.pw_b) : pw, s.pw_name);
      x = stage_mask(name(ggml_relu(ctx, x), s.relu_name), 2);
    }
    // [C, F', T', B] -> [F', C, T', B], the layout of the other path's result.
    x = ggml_permute(ctx, x, 1, 0, 2, 3);
  } else {
    ggml_tensor* c0 = o.direct_conv0 ? ggml_conv_2d_direct(ctx, w.conv0_w, causal_pad(x, 0), 2, 2, pad, pad, 1, 1)
                                     : ggml_conv_2d(ctx, w.conv0_w, causal_pad(x, 0), 2, 2, pad, pad, 1, 1);
    x = name(add_channel_bias(ctx, c0, w.conv0_b), "conv0");
    x = stage_mask(name(ggml_relu(ctx, x), "relu0"), 1);
    for (const Separable& s : stages) {
      ggml_tensor* in = causal_pad(x, 0);
      ggml_tensor* dw = o.direct_depthwise ? conv2d_f32(ctx, s.dw_w, in, 2, 2, pad, pad, 1, 1)
                                           : conv2d_dw_im2col(ctx, s.dw_w, in, 2, 2, pad, pad, 1, 1);
      x = name(add_channel_bias(ctx, dw, s.dw_b), s.dw_name);
      x = name(add_channel_bias(ctx, ggml_conv_2d(ctx, s.pw_w, x, 1, 1, 0, 0, 1, 1), s.pw_b), s.pw_name);
      x = stage_mask(name(ggml_relu(ctx, x), s.relu_name), 1);
    }
    // [F', T', C, B] -> [F', C, T', B]
    x = ggml_permute(ctx, x, 0, 2, 1, 3);
  }

  // [F', C, T', B] -> [F' * C, T', B]: feature index = channel * F' + frequency.
  const int64_t f_out = x->ne[0], channels = x->ne[1], t_out = x->ne[2];
  x = name(x, "permuted");
  x = name(ggml_cont(ctx, x), "flat_pre");
  x = name(ggml_reshape_3d(ctx, x, f_out * channels, t_out, batch), "flat");
  if (w.out_w->ne[0] != f_out * channels) {
    log_printf(3, "%s encoder: pre_encode_in mismatch: F'*C=%lld but out_w expects %lld",
               encoder_name != nullptr ? encoder_name : "conformer", static_cast<long long>(f_out * channels),
               static_cast<long long>(w.out_w->ne[0]));
    return nullptr;
  }
  x = name(mul_mat_acc32(ctx, w.out_w, x), "linear");
  if (w.out_b != nullptr) x = ggml_add(ctx, x, w.out_b);
  return name(x, "out");
}

}  // namespace zelcor
