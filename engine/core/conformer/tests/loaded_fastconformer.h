#pragma once

#include <string>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/conformer/fastconformer_weights.h"
#include "core/model/model.h"
#include "zelcor.h"

namespace zelcor::conformer_test {

// The encoder of a file on the CPU, loaded, folded and fused as an architecture's load does, with the
// product weights in the CPU backend's product layout (alloc_panel_weights) or in the plain one.
struct LoadedFastConformer {
  LoadedFastConformer(const std::string& path, const FastConformerDims& dims, bool product_layout);
  ~LoadedFastConformer();
  LoadedFastConformer(const LoadedFastConformer&) = delete;
  LoadedFastConformer& operator=(const LoadedFastConformer&) = delete;

  zelcor_model model;
  FastConformerWeights weights;
  ggml_context *ctx = nullptr, *bn_ctx = nullptr;
  ggml_backend_buffer *buffer = nullptr, *bn_buffer = nullptr, *panels = nullptr;
  int status = ZELCOR_ERR_INVALID_ARGUMENT;
  size_t fused = 0;  // blocks whose query bias was fused
};

}  // namespace zelcor::conformer_test
