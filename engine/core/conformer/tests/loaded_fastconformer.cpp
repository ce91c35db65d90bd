#include "loaded_fastconformer.h"

#include <gtest/gtest.h>

#include "core/backend/backend_modules.h"
#include "core/backend/guarded_free.h"
#include "core/model/model_file.h"
#include "core/model/weight_load.h"
#include "core/weights/panel_weights.h"

namespace zelcor::conformer_test {

LoadedFastConformer::LoadedFastConformer(const std::string& path, const FastConformerDims& dims,
                                         bool product_layout) {
  load_backend_modules();
  ModelFile header;
  EXPECT_EQ(read_model_header(header, path.c_str()), ZELCOR_OK);
  WeightLoadSteps steps;
  steps.bind = [this, &dims](ggml_context* c) { return bind_fastconformer_weights(c, dims, weights, "test"); };
  if (product_layout)
    steps.placed = [this] { panels = alloc_panel_weights(model.backend, fastconformer_product_weights(weights)); };
  zelcor_model_load_params params{};
  params.backend = ZELCOR_BACKEND_CPU;
  status = load_model_weights(header, &params, "test", steps, model, &ctx, &buffer);
  if (status != ZELCOR_OK) return;
  status =
      fold_batch_norms(fastconformer_batch_norms(weights.enc_blocks), model.backend, "test", &bn_ctx, &bn_buffer);
  fused = fuse_query_biases(weights.enc_blocks, dims.d_model, dims.n_heads, "test");
}

LoadedFastConformer::~LoadedFastConformer() {
  for (ggml_context* c : {ctx, bn_ctx}) {
    if (c != nullptr) ggml_free(c);
  }
  for (ggml_backend_buffer* b : {buffer, bn_buffer, panels}) guarded_buffer_free(b);
}

}  // namespace zelcor::conformer_test
