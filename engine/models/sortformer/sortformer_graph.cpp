#include "models/sortformer/sortformer_graph.h"

#include <cmath>

#include "core/backend/env_switches.h"
#include "core/blocks/graph_helpers.h"

namespace zelcor::sortformer {
namespace {

// [H, T] -> [hd, T, heads].
ggml_tensor* split_heads(ggml_context* ctx, ggml_tensor* x, int64_t hd, int64_t heads, int64_t t) {
  return ggml_cont(ctx, ggml_permute(ctx, ggml_reshape_3d(ctx, x, hd, heads, t), 0, 2, 1, 3));
}

}  // namespace

FastConformerOptions sortformer_encoder_options(const SortformerHParams& hp, const char* backend_name, bool flash) {
  FastConformerOptions o;
  o.name = "sortformer";
  o.num_mels = hp.num_mels;
  o.xscaling = true;
  o.subsampling.direct_depthwise = use_direct_depthwise_conv(!is_metal_backend(backend_name));
  o.layer.d_model = hp.enc_d_model;
  o.layer.n_heads = hp.enc_n_heads;
  o.layer.conv_kernel = hp.conv_kernel;
  o.layer.use_flash = flash && unmasked_encoder_flash(backend_name);
  o.layer.direct_pointwise = use_direct_pointwise_conv(backend_name);
  o.layer.direct_depthwise = use_direct_depthwise_conv(true);
  set_backend_layouts(o, backend_name);
  return o;
}

ggml_tensor* sortformer_transformer_block(ggml_context* ctx, const TransformerBlockWeights& w, ggml_tensor* x,
                                          int32_t n_heads) {
  const int64_t h = x->ne[0], t = x->ne[1], heads = n_heads, hd = h / heads;
  const float scale = std::pow(static_cast<float>(hd), -0.25f);
  ggml_tensor* q = split_heads(ctx, ggml_scale(ctx, linear(ctx, x, w.q_w, w.q_b), scale), hd, heads, t);
  ggml_tensor* k = split_heads(ctx, ggml_scale(ctx, linear(ctx, x, w.k_w, w.k_b), scale), hd, heads, t);
  // Values as [T, hd, heads], so that each head's context is one product.
  ggml_tensor* v =
      ggml_cont(ctx, ggml_permute(ctx, ggml_reshape_3d(ctx, linear(ctx, x, w.v_w, w.v_b), hd, heads, t), 1, 2, 0, 3));
  ggml_tensor* weights = ggml_soft_max(ctx, ggml_mul_mat(ctx, k, q));            // [T_keys, T_queries, heads]
  ggml_tensor* context = ggml_mul_mat(ctx, v, weights);                          // [hd, T, heads]
  context = ggml_reshape_2d(ctx, ggml_cont(ctx, ggml_permute(ctx, context, 0, 2, 1, 3)), h, t);
  ggml_tensor* a = linear(ctx, context, w.out_w, w.out_b);
  ggml_tensor* x1 = norm_affine(ctx, ggml_add(ctx, a, x), w.norm_1_w, w.norm_1_b);
  ggml_tensor* f = linear(ctx, ggml_relu(ctx, linear(ctx, x1, w.ff_in_w, w.ff_in_b)), w.ff_out_w, w.ff_out_b);
  return norm_affine(ctx, ggml_add(ctx, f, x1), w.norm_2_w, w.norm_2_b);
}

SortformerHeadGraph sortformer_head(ggml_context* ctx, const SortformerHeadWeights& w, const SortformerHParams& hp,
                                    ggml_tensor* x) {
  SortformerHeadGraph g;
  g.projected = set_tensor_name(linear(ctx, x, w.proj_w, w.proj_b), "enc.encoder_proj.out");
  ggml_tensor* h = g.projected;
  for (const TransformerBlockWeights& block : w.blocks) h = sortformer_transformer_block(ctx, block, h, hp.tf_n_heads);
  g.transformed = set_tensor_name(ggml_cont(ctx, h), "enc.transformer.out");
  h = ggml_relu(ctx, linear(ctx, ggml_relu(ctx, g.transformed), w.fc1_w, w.fc1_b));
  g.probs = set_tensor_name(ggml_sigmoid(ctx, linear(ctx, h, w.single_w, w.single_b)), "diar.preds");
  return g;
}

}  // namespace zelcor::sortformer
