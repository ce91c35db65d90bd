#include "models/moonshine_streaming/moonshine_streaming_adapter.h"

#include <ggml.h>

#include "core/api/log.h"
#include "core/blocks/graph_helpers.h"
#include "zelcor.h"

namespace zelcor::moonshine_streaming {

AdapterGraph build_adapter_graph(ggml_context* ctx, const MoonshineStreamingWeights& w,
                                 const MoonshineStreamingHParams& hp, int32_t n_frames) {
  AdapterGraph g;
  if (ctx == nullptr || n_frames <= 0) {
    log_printf(ZELCOR_LOG_ERROR, "moonshine_streaming adapter: invalid arg (ctx=%p, T_enc=%d)",
               static_cast<void*>(ctx), n_frames);
    return g;
  }
  const bool project = hp.adapter_has_proj && w.adapter_proj != nullptr;
  if (!project && hp.enc_d_model != hp.dec_d_model) {
    log_printf(ZELCOR_LOG_ERROR,
               "moonshine_streaming adapter: enc_h (%d) != dec_h (%d) but adapter_has_proj=false",
               hp.enc_d_model, hp.dec_d_model);
    return g;
  }
  g.encoder_in = graph_input(ctx, GGML_TYPE_F32, hp.enc_d_model, n_frames, 1, 1, "adapter.encoder_in");
  g.pos_ids = graph_input(ctx, GGML_TYPE_I32, n_frames, 1, 1, 1, "adapter.pos_ids");
  g.pos_emb = debug_tap(ggml_get_rows(ctx, w.pos_emb, g.pos_ids), "adapter.pos_emb");
  ggml_tensor* x = ggml_add(ctx, g.encoder_in, g.pos_emb);
  if (project) x = mul_mat_acc32(ctx, w.adapter_proj, x);
  g.output = set_tensor_name(x, "adapter.out");
  ggml_set_output(g.output);
  g.graph = ggml_new_graph_custom(ctx, kAdapterNodes, false);
  if (g.graph == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "moonshine_streaming adapter: ggml_new_graph_custom failed");
    return g;
  }
  ggml_build_forward_expand(g.graph, g.pos_emb);
  ggml_build_forward_expand(g.graph, g.output);
  return g;
}

}  // namespace zelcor::moonshine_streaming
