#include "core/model/model_file.h"

#include <filesystem>
#include <system_error>

#include <gguf.h>

#include "core/api/log.h"
#include "core/model/gguf_kv.h"
#include "zelcor.h"

namespace zelcor {

ModelFile::~ModelFile() {
  if (gguf != nullptr) gguf_free(gguf);
}

int read_model_header(ModelFile& file, const char* path) {
  if (path == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  file.path = path;
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: no file at %s", path);
    return ZELCOR_ERR_FILE_NOT_FOUND;
  }

  gguf_init_params params{};
  params.no_alloc = true;
  params.ctx = nullptr;
  // ggml logs why it cannot read the file.
  file.gguf = gguf_init_from_file(path, params);
  if (file.gguf == nullptr) return ZELCOR_ERR_GGUF_LOAD;

  if (kv_try_str(file.gguf, "general.architecture", file.architecture) != kKvRead) {
    log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: %s has no text general.architecture", path);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  if (kv_try_str(file.gguf, "stt.variant", file.variant) == kKvWrongType) {
    log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: stt.variant of %s is not text", path);
    return ZELCOR_ERR_GGUF_LOAD;
  }

  const int64_t n_kv = gguf_get_n_kv(file.gguf);
  for (int64_t id = 0; id < n_kv; ++id) {
    if (gguf_get_kv_type(file.gguf, id) != GGUF_TYPE_STRING) continue;
    const char* key = gguf_get_key(file.gguf, id);
    const char* value = gguf_get_val_str(file.gguf, id);
    if (key == nullptr || value == nullptr) continue;
    file.strings.emplace(key, value);
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
