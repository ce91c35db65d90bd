#include "core/lm/graph_ctx.h"

#include <ggml-backend.h>
#include <ggml.h>

namespace zelcor {

void GraphCtx::release() {
  if (buffer != nullptr) ggml_backend_buffer_free(buffer);
  if (ctx != nullptr) ggml_free(ctx);
  buffer = nullptr;
  ctx = nullptr;
}

}  // namespace zelcor
