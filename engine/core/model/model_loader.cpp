#include "core/model/model_loader.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "core/api/log.h"
#include "core/api/record_copy.h"
#include "core/model/arch_registry.h"
#include "core/model/model.h"
#include "core/model/model_file.h"

namespace zelcor {
namespace {

constexpr uint32_t kLegacyWhisperMagic = 0x67676D6C;  // "lmgg" in file order
constexpr int kLastBackendRequest = ZELCOR_BACKEND_ROCM;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Reads the first four bytes as a little-endian word: 3 missing file, 4 unreadable or short.
int read_magic(const char* path, uint32_t& magic) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: no file at %s", path);
    return ZELCOR_ERR_FILE_NOT_FOUND;
  }
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: cannot open %s", path);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  unsigned char bytes[4];
  if (std::fread(bytes, 1, sizeof bytes, file.get()) != sizeof bytes) {
    log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: short read on file magic for %s", path);
    return ZELCOR_ERR_GGUF_LOAD;
  }
  magic = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
          static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
  return ZELCOR_OK;
}

}  // namespace

int load_model_file(const char* path, const zelcor_model_load_params* params, zelcor_model** out) {
  if (path == nullptr) return ZELCOR_ERR_INVALID_ARGUMENT;
  zelcor_model_load_params local;
  zelcor_model_load_params_init(&local);
  if (int status = copy_input_record(params, ZELCOR_MODEL_LOAD_PARAMS_MIN_SIZE, local)) return status;
  if (static_cast<uint32_t>(local.backend) > kLastBackendRequest) {
    log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: invalid backend request %d", local.backend);
    return ZELCOR_ERR_INVALID_ARGUMENT;
  }

  uint32_t magic = 0;
  if (int status = read_magic(path, magic)) return status;
  if (magic == kLegacyWhisperMagic) {
    LegacyWhisperLoader legacy = legacy_whisper_loader();
    if (legacy == nullptr) {
      log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: this build reads no legacy Whisper file (%s)",
                 path);
      return ZELCOR_ERR_NOT_IMPLEMENTED;
    }
    return legacy(path, &local, out);
  }

  ModelFile file;
  if (int status = read_model_header(file, path)) return status;
  const arch_ops* ops = find_architecture(file.architecture);
  if (ops == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: architecture \"%s\" of %s is not supported",
               file.architecture.c_str(), path);
    return ZELCOR_ERR_UNSUPPORTED_ARCH;
  }
  if (ops->load == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: architecture \"%s\" has no loader",
               file.architecture.c_str());
    return ZELCOR_ERR_NOT_IMPLEMENTED;
  }
  if (int status = ops->load(&file, &local, out)) return status;
  if (*out == nullptr) {
    log_printf(ZELCOR_LOG_ERROR, "zelcor_model_load_file: architecture %s reported success without a model",
               file.architecture.c_str());
    return ZELCOR_ERR_BACKEND;
  }
  (*out)->metadata = std::move(file.strings);
  return ZELCOR_OK;
}

}  // namespace zelcor
