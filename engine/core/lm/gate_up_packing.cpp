#include "core/lm/gate_up_packing.h"

#include <ggml-alloc.h>
#include <ggml-backend.h>
#include <ggml.h>

#include <algorithm>

#include "core/api/log.h"

namespace zelcor {

zelcor_status pack_gate_up(ggml_backend* backend, int32_t hidden, int32_t intermediate,
                           const std::vector<GateUpEntry>& entries, GraphCtx& holder, const char* name) {
  if (backend == nullptr || hidden <= 0 || intermediate <= 0 || entries.empty()) {
    log_printf(ZELCOR_LOG_ERROR, "%s: pack_gate_up invalid args (hidden=%d intermediate=%d n=%zu)", name,
               hidden, intermediate, entries.size());
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }
  holder.ctx = ggml_init({entries.size() * ggml_tensor_overhead() + 1024, nullptr, true});
  if (holder.ctx == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: pack_gate_up ggml_init failed", name);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    const GateUpEntry& e = entries[i];
    if (e.gate == nullptr || e.up == nullptr || e.packed == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "%s: pack_gate_up entry %zu has null member", name, i);
      return ZELCOR_ERR_INVALID_ARGUMENT;
    }
    if (e.gate->type != e.up->type) {
      log_printf(ZELCOR_LOG_ERROR, "%s: pack_gate_up entry %zu gate/up type mismatch (%d vs %d)", name, i,
                 static_cast<int>(e.gate->type), static_cast<int>(e.up->type));
      return ZELCOR_ERR_GGUF_LOAD;
    }
    ggml_tensor* packed =
        ggml_new_tensor_2d(holder.ctx, e.gate->type, hidden, 2 * static_cast<int64_t>(intermediate));
    if (packed == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "%s: pack_gate_up new_tensor_2d failed at %zu", name, i);
      return ZELCOR_ERR_OUT_OF_MEMORY;
    }
    *e.packed = packed;
  }
  holder.buffer = ggml_backend_alloc_ctx_tensors(holder.ctx, backend);
  if (holder.buffer == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: pack_gate_up backend buffer alloc failed", name);
    return ZELCOR_ERR_OUT_OF_MEMORY;
  }
  ggml_backend_buffer_set_usage(holder.buffer, GGML_BACKEND_BUFFER_USAGE_WEIGHTS);
  std::vector<uint8_t> staging;
  for (const GateUpEntry& e : entries) {
    const size_t gate_bytes = ggml_nbytes(e.gate);
    const size_t up_bytes = ggml_nbytes(e.up);
    const size_t packed_bytes = ggml_nbytes(*e.packed);
    if (packed_bytes != gate_bytes + up_bytes) {
      log_printf(ZELCOR_LOG_ERROR, "%s: pack_gate_up size mismatch (%zu vs %zu + %zu)", name, packed_bytes,
                 gate_bytes, up_bytes);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    staging.resize(std::max({staging.size(), gate_bytes, up_bytes}));
    ggml_backend_tensor_get(e.gate, staging.data(), 0, gate_bytes);
    ggml_backend_tensor_set(*e.packed, staging.data(), 0, gate_bytes);
    ggml_backend_tensor_get(e.up, staging.data(), 0, up_bytes);
    ggml_backend_tensor_set(*e.packed, staging.data(), gate_bytes, up_bytes);
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
