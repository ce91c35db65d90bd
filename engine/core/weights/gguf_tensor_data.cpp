#include "core/weights/gguf_tensor_data.h"

#include <ggml-backend.h>
#include <ggml.h>
#include <gguf.h>

#include <cstdint>
#include <cstdio>
#include <memory>

#include "core/api/log.h"
#include "core/weights/panel_weights.h"
#include "zelcor.h"

namespace zelcor {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool seek_to(std::FILE* file, uint64_t position) {
  return position <= static_cast<uint64_t>(INT64_MAX) && fseeko(file, static_cast<off_t>(position), SEEK_SET) == 0;
}

}  // namespace

int load_gguf_tensor_data(const char* path, const gguf_context* gguf, ggml_context* tensors, const char* caller) {
  File file(std::fopen(path, "rb"));
  if (!file) {
    log_printf(ZELCOR_LOG_ERROR, "%s: failed to reopen %s for tensor data", caller, path);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  const uint64_t data_offset = gguf_get_data_offset(gguf);
  std::vector<uint8_t> host;
  for (ggml_tensor* t = ggml_get_first_tensor(tensors); t != nullptr; t = ggml_get_next_tensor(tensors, t)) {
    const char* name = ggml_get_name(t);
    const int64_t index = gguf_find_tensor(gguf, name);
    if (index < 0) {
      log_printf(ZELCOR_LOG_ERROR, "%s: tensor \"%s\" not in gguf data", caller, name);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    // The stored tensor must be the one the context expects, or its bytes would be misread.
    const ggml_type stored_type = gguf_get_tensor_type(gguf, index);
    const size_t nbytes = ggml_nbytes(t);
    if (stored_type != t->type) {
      log_printf(ZELCOR_LOG_ERROR, "%s: tensor \"%s\" is stored as %s, expected %s", caller, name,
                 ggml_type_name(stored_type), ggml_type_name(t->type));
      return ZELCOR_ERR_GGUF_LOAD;
    }
    if (gguf_get_tensor_size(gguf, index) != nbytes) {
      log_printf(ZELCOR_LOG_ERROR, "%s: tensor \"%s\" is stored with %zu bytes, expected %zu", caller, name,
                 gguf_get_tensor_size(gguf, index), nbytes);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    if (!seek_to(file.get(), data_offset + gguf_get_tensor_offset(gguf, index))) {
      log_printf(ZELCOR_LOG_ERROR, "%s: seek failed for tensor \"%s\"", caller, name);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    if (host.size() < nbytes) host.resize(nbytes);
    if (std::fread(host.data(), 1, nbytes, file.get()) != nbytes) {
      log_printf(ZELCOR_LOG_ERROR, "%s: short read for tensor \"%s\" (%zu bytes)", caller, name, nbytes);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    const size_t alignment = panel_data_alignment(t);
    if (reinterpret_cast<uintptr_t>(t->data) % alignment != 0) {
      log_printf(ZELCOR_LOG_ERROR,
                 "%s: tensor \"%s\" is held as panels at byte %zu of its buffer, off the %zu-byte boundary its "
                 "CPU module's vector loads need",
                 caller, name,
                 static_cast<size_t>(static_cast<const char*>(t->data) -
                                     static_cast<const char*>(ggml_backend_buffer_get_base(t->buffer))),
                 alignment);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    ggml_backend_tensor_set(t, host.data(), 0, nbytes);
  }
  return ZELCOR_OK;
}

int read_f32_tensor_checked(const gguf_context* gguf, const char* path, const char* name, size_t expected_elements,
                            const char* caller, std::vector<float>& out) {
  out.clear();
  const int64_t index = gguf_find_tensor(gguf, name);
  if (index < 0) return kF32TensorAbsent;
  const ggml_type type = gguf_get_tensor_type(gguf, index);
  if (type != GGML_TYPE_F32) {
    log_printf(ZELCOR_LOG_ERROR, "%s: tensor \"%s\" has type %d, expected F32 (%d)", caller, name,
               static_cast<int>(type), static_cast<int>(GGML_TYPE_F32));
    return kF32TensorWrongType;
  }
  const size_t nbytes = gguf_get_tensor_size(gguf, index);
  if (nbytes == 0 || nbytes % sizeof(float) != 0) {
    log_printf(ZELCOR_LOG_ERROR, "%s: tensor \"%s\" has %zu bytes (not a multiple of %zu)", caller, name, nbytes,
               sizeof(float));
    return kF32TensorWrongSize;
  }
  const size_t count = nbytes / sizeof(float);
  if (expected_elements != 0 && count != expected_elements) {
    log_printf(ZELCOR_LOG_ERROR, "%s: tensor \"%s\" has %zu elements, expected %zu", caller, name, count,
               expected_elements);
    return kF32TensorWrongSize;
  }
  File file(std::fopen(path, "rb"));
  if (!file) {
    log_printf(ZELCOR_LOG_ERROR, "%s: failed to open %s for tensor \"%s\"", caller, path, name);
    return kF32TensorInputError;
  }
  if (!seek_to(file.get(), gguf_get_data_offset(gguf) + gguf_get_tensor_offset(gguf, index))) {
    log_printf(ZELCOR_LOG_ERROR, "%s: seek failed for tensor \"%s\"", caller, name);
    return kF32TensorInputError;
  }
  out.resize(count);
  const size_t got = std::fread(out.data(), 1, nbytes, file.get());
  if (got != nbytes) {
    out.clear();
    log_printf(ZELCOR_LOG_ERROR, "%s: short read for tensor \"%s\" (got %zu of %zu bytes)", caller, name, got, nbytes);
    return kF32TensorInputError;
  }
  return kF32TensorRead;
}

}  // namespace zelcor
