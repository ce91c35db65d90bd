#include "core/weights/legacy_tensor_stream.h"

#include <ggml-backend.h>
#include <ggml.h>

#include <cstdio>
#include <memory>

#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

int stream_legacy_bin_tensors(const char* path, const std::vector<LegacyStreamSlot>& slots, const char* caller) {
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    log_printf(ZELCOR_LOG_ERROR, "%s: failed to reopen %s for tensor data", caller, path);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  std::vector<uint8_t> host;
  for (const LegacyStreamSlot& slot : slots) {
    if (slot.dst == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "%s: stream slot has null dst tensor", caller);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    const char* name = ggml_get_name(slot.dst);
    const size_t nbytes = ggml_nbytes(slot.dst);
    if (slot.nbytes < 0 || static_cast<uint64_t>(slot.nbytes) != nbytes) {
      log_printf(ZELCOR_LOG_ERROR, "%s: tensor \"%s\" byte-size mismatch (.bin says %llu, ggml expects %zu)", caller,
                 name, static_cast<unsigned long long>(slot.nbytes), nbytes);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    if (slot.offset < 0 || fseeko(file.get(), static_cast<off_t>(slot.offset), SEEK_SET) != 0) {
      log_printf(ZELCOR_LOG_ERROR, "%s: seek failed for tensor \"%s\"", caller, name);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    if (host.size() < nbytes) host.resize(nbytes);
    if (std::fread(host.data(), 1, nbytes, file.get()) != nbytes) {
      log_printf(ZELCOR_LOG_ERROR, "%s: short read for tensor \"%s\"", caller, name);
      return ZELCOR_ERR_GGUF_LOAD;
    }
    ggml_backend_tensor_set(slot.dst, host.data(), 0, nbytes);
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
