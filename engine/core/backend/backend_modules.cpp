#include "core/backend/backend_modules.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "core/api/log.h"
#include "core/backend/backend_scan.h"
#include "zelcor.h"

namespace zelcor {

const char* backend_module_dir() { return QUORVEL_GGML_MODULE_DIR; }

int load_backend_modules_from(const char* directory) {
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec)) {
    log_printf(ZELCOR_LOG_ERROR,
               "zelcor: the ggml backend module folder %s is missing, so no compute device can be "
               "registered (the dependency cache is incomplete: run scripts/setup)",
               directory);
    return ZELCOR_ERR_BACKEND;
  }
  return scan_backend_dir(directory);
}

int load_backend_modules() {
  static std::once_flag once;
  static int status = ZELCOR_OK;
  std::call_once(once, [] { status = load_backend_modules_from(backend_module_dir()); });
  return status;
}

}  // namespace zelcor
