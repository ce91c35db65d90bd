#include "models/moonshine_streaming/moonshine_streaming_cross.h"

#include <string>

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming {
namespace {

std::string layer_name(const char* prefix, int layer) { return prefix + std::to_string(layer); }

}  // namespace

CrossProjGraph build_cross_kv_proj_graph(ggml_context* ctx, const EncDecDecoder& dec, int32_t n_frames) {
  CrossProjGraph g;
  if (ctx == nullptr || n_frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "moonshine_streaming cross_kv_proj: invalid arg (ctx=%p, n_frames=%d)",
               static_cast<void*>(ctx), n_frames);
    return g;
  }
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, kCrossProjNodes, false);
  if (gf == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "moonshine_streaming cross_kv_proj: ggml_new_graph_custom failed");
    return g;
  }
  g.input = graph_input(ctx, GGML_TYPE_F32, dec.width(), n_frames, 1, 1, "dec.encoder_in_adapted.proj");
  for (int l = 0; l < dec.layers(); ++l) {
    const EncDecAttention& c = dec.cross_attention(l);
    ggml_tensor* k =
        set_tensor_name(linear(ctx, g.input, c.k.w, c.k.b), layer_name("xkv.proj.k.", l).c_str());
    ggml_tensor* v =
        set_tensor_name(linear(ctx, g.input, c.v.w, c.v.b), layer_name("xkv.proj.v.", l).c_str());
    ggml_set_output(k);
    ggml_set_output(v);
    ggml_build_forward_expand(gf, k);
    ggml_build_forward_expand(gf, v);
    g.keys.push_back(k);
    g.values.push_back(v);
  }
  g.graph = gf;
  return g;
}

CrossCommitGraph build_cross_kv_commit_graph(ggml_context* ctx, const EncDecDecoder& dec,
                                             const EncDecKvCache& cache, int32_t T_enc) {
  CrossCommitGraph g;
  const bool has_cross = cache.cross_k != nullptr && cache.cross_v != nullptr;
  if (ctx == nullptr || T_enc < 1 || !has_cross) {
    log_printf(ZELCOR_LOG_ERROR,
               "moonshine_streaming cross_kv_commit: invalid arg (ctx=%p, T_enc=%d, cache=%s)",
               static_cast<void*>(ctx), T_enc, has_cross ? "ok" : "null");
    return g;
  }
  // Every copy stays inside this cache's own rows.
  if (cache.T_enc != T_enc || cache.batch != 1 || cache.d != dec.width() || cache.n_layers != dec.layers()) {
    log_printf(
        ZELCOR_LOG_ERROR,
        "moonshine_streaming cross_kv_commit: cache holds %d layers of %d x %d (batch %d), asked for %d "
        "layers of %d x %d",
        cache.n_layers, cache.d, cache.T_enc, cache.batch, dec.layers(), dec.width(), T_enc);
    return g;
  }
  ggml_cgraph* gf = ggml_new_graph_custom(ctx, kCrossCommitNodes, false);
  if (gf == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "moonshine_streaming cross_kv_commit: ggml_new_graph_custom failed");
    return g;
  }
  for (int l = 0; l < dec.layers(); ++l) {
    ggml_tensor* k =
        graph_input(ctx, GGML_TYPE_F32, dec.width(), T_enc, 1, 1, layer_name("xkv.commit.k_in.", l).c_str());
    ggml_tensor* v =
        graph_input(ctx, GGML_TYPE_F32, dec.width(), T_enc, 1, 1, layer_name("xkv.commit.v_in.", l).c_str());
    ggml_build_forward_expand(gf, store_cross_rows(ctx, k, cache.cross_k, dec.heads(), l));
    ggml_build_forward_expand(gf, store_cross_rows(ctx, v, cache.cross_v, dec.heads(), l));
    g.keys.push_back(k);
    g.values.push_back(v);
  }
  g.graph = gf;
  return g;
}

}  // namespace zelcor::moonshine_streaming
