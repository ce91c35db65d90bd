#include "core/blocks/frame_projector.h"

#include <ggml.h>

#include "core/blocks/graph_helpers.h"

namespace zelcor {

ggml_tensor* stacked_frame_projector(ggml_context* ctx, ggml_tensor* x, int64_t group, ggml_tensor* linear_1,
                                     ggml_tensor* linear_2) {
  const int64_t width = x->ne[0], frames = x->ne[1], batch = x->ne[2];
  const int64_t rows = frames / group;
  if (rows * group != frames)
    x = ggml_cont(ctx, ggml_view_3d(ctx, x, width, rows * group, batch, x->nb[1], x->nb[2], 0));
  ggml_tensor* stacked = ggml_reshape_3d(ctx, x, width * group, rows, batch);
  return linear(ctx, ggml_gelu_erf(ctx, linear(ctx, stacked, linear_1, nullptr)), linear_2, nullptr);
}

}  // namespace zelcor
