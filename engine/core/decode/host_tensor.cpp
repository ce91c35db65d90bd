#include "core/decode/host_tensor.h"

#include <cstdint>
#include <cstring>

#include <ggml-backend.h>
#include <ggml.h>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {
namespace {

// The tensor's bytes, from its backend buffer when it has one, else from its host data.
bool read_tensor_bytes(const ggml_tensor* tensor, void* dst, size_t n_bytes) {
  if (tensor->buffer != nullptr) {
    ggml_backend_tensor_get(tensor, dst, 0, n_bytes);
    return true;
  }
  if (tensor->data == nullptr) return false;
  std::memcpy(dst, tensor->data, n_bytes);
  return true;
}

}  // namespace

void tensor_to_host_f32(const ggml_tensor* tensor, std::vector<float>& out, const char* caller) {
  out.clear();
  if (tensor == nullptr) return;
  const int64_t n = ggml_nelements(tensor);
  const size_t n_bytes = ggml_nbytes(tensor);
  if (tensor->type == GGML_TYPE_F32) {
    out.resize(static_cast<size_t>(n));
    if (!read_tensor_bytes(tensor, out.data(), n_bytes)) out.clear();
    return;
  }
  const ggml_to_float_t to_float = ggml_get_type_traits(tensor->type)->to_float;
  if (to_float == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "%s: tensor \"%s\" type %s has no to_float", caller, tensor->name,
               ggml_type_name(tensor->type));
    return;
  }
  std::vector<uint8_t> raw(n_bytes);
  if (!read_tensor_bytes(tensor, raw.data(), n_bytes)) return;
  out.resize(static_cast<size_t>(n));
  to_float(raw.data(), out.data(), n);
}

}  // namespace zelcor
