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
  auto causal_pad = [&](ggml_tensor* t) {
    return o.causal ? ggml_pad_ext(ctx, t, 2, 1, 2, 1, 0, 0, 0, 0) : t;
  };
  int stage = 0;
  auto stage_mask = [&](ggml_tensor* t) {
    if (masks == nullptr) return t;
    static const char* const kNames[3] = {"pre_encode.valid_mask.s1", "pre_encode.valid_mask.s2",
                                          "pre_encode.valid_mask.s3"};
    ggml_tensor* m = ggml_new_tensor_4d(ctx, GGML_TYPE_F32, 1, t->ne[1], 1, batch);
    ggml_set_name(m, kNames[stage]);
    ggml_set_input(m);
    (*masks)[stage++] = m;
    return ggml_mul(ctx, t, m);
  };

  ggml_tensor* c0 = o.direct_conv0 ? ggml_conv_2d_direct(ctx, w.conv0_w, causal_pad(x), 2, 2, pad, pad, 1, 1)
                                   : ggml_conv_2d(ctx, w.conv0_w, causal_pad(x), 2, 2, pad, pad, 1, 1);
  x = name(add_channel_bias(ctx, c0, w.conv0_b), "conv0");
  x = stage_mask(name(ggml_relu(ctx, x), "relu0"));

  struct Separable {
    ggml_tensor *dw_w, *dw_b, *pw_w, *pw_b;
    const char *dw_name, *pw_name, *relu_name;
  };
  const Separable stages[2] = {{w.conv2_w, w.conv2_b, w.conv3_w, w.conv3_b, "conv2", "conv3", "relu3"},
                               {w.conv5_w, w.conv5_b, w.conv6_w, w.conv6_b, "conv5", "conv6", "relu6"}};
  for (const Separable& s : stages) {
    ggml_tensor* in = causal_pad(x);
    ggml_tensor* dw = o.direct_depthwise ? conv2d_f32(ctx, s.dw_w, in, 2, 2, pad, pad, 1, 1)
                                         : conv2d_dw_im2col(ctx, s.dw_w, in, 2, 2, pad, pad, 1, 1);
    x = name(add_channel_bias(ctx, dw, s.dw_b), s.dw_name);
    x = name(add_channel_bias(ctx, ggml_conv_2d(ctx, s.pw_w, x, 1, 1, 0, 0, 1, 1), s.pw_b), s.pw_name);
    x = stage_mask(name(ggml_relu(ctx, x), s.relu_name));
  }

  // [F', T', C, B] -> [F', C, T', B] -> [F' * C, T', B]: feature index = channel * F' + frequency.
  const int64_t f_out = x->ne[0], t_out = x->ne[1], channels = x->ne[2];
  x = name(ggml_permute(ctx, x, 0, 2, 1, 3), "permuted");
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
