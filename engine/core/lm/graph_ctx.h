#pragma once

struct ggml_context;
struct ggml_backend_buffer;

namespace zelcor {

// A ggml context together with the backend buffer that holds its tensors, released as one.
struct GraphCtx {
  ggml_context* ctx = nullptr;
  ggml_backend_buffer* buffer = nullptr;

  // Frees the buffer, then the context, and clears both; an empty record is left as is.
  void release();
};

}  // namespace zelcor
