#include "core/backend/backend_scan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include <ggml-backend.h>

#include "core/api/ggml_timer.h"
#include "core/api/log.h"
#include "zelcor.h"

namespace zelcor {
namespace {

std::mutex g_scan_mutex;
std::set<std::string>& scanned_paths() {
  static std::set<std::string> paths;
  return paths;
}

// Modules are native code: only a directory that no other user can change is scanned.
bool directory_is_trusted(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  const bool owner_ok = info.st_uid == 0 || info.st_uid == ::geteuid();
  return owner_ok && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Device names joined with ", " within 256 bytes, stopping at the first that does not fit.
std::string device_names() {
  char buffer[256] = "";
  size_t used = 0;
  for (size_t i = 0; i < ggml_backend_dev_count(); ++i) {
    const char* name = ggml_backend_dev_name(ggml_backend_dev_get(i));
    if (name == nullptr) name = "";
    const size_t need = std::strlen(name) + (used > 0 ? 2 : 0);
    if (used + need >= sizeof buffer) break;
    std::snprintf(buffer + used, sizeof buffer - used, "%s%s", used > 0 ? ", " : "", name);
    used += need;
  }
  return used > 0 ? buffer : "(none)";
}

}  // namespace

int scan_backend_dir(const char* directory) {
  init_ggml_timer_once();
  if (directory == nullptr || directory[0] == '\0') return ZELCOR_ERR_INVALID_ARGUMENT;
  std::error_code ec;
  if (!std::filesystem::is_directory(directory, ec)) {
    log_printf(ZELCOR_LOG_ERROR, "zelcor_init_backends: %s is not an existing directory", directory);
    return ZELCOR_ERR_FILE_NOT_FOUND;
  }
  {
    std::lock_guard<std::mutex> lock(g_scan_mutex);
    std::string canonical = std::filesystem::weakly_canonical(directory, ec).string();
    if (ec) canonical = directory;
    if (scanned_paths().count(canonical) == 0) {
      if (!directory_is_trusted(canonical)) {
        log_printf(ZELCOR_LOG_ERROR,
                   "zelcor_init_backends: %s is writable by other users or not owned by this user or root; "
                   "refusing to load backend modules from it",
                   directory);
        return ZELCOR_ERR_INVALID_ARGUMENT;
      }
      ggml_backend_load_all_from_path(canonical.c_str());
      scanned_paths().insert(canonical);
      char message[512];
      std::snprintf(message, sizeof message,
                    "zelcor_init_backends: %zu compute device(s) registered after scanning %s: %s",
                    ggml_backend_dev_count(), directory, device_names().c_str());
      log_to_callback_only(ZELCOR_LOG_INFO, message);
    }
  }
  if (ggml_backend_dev_count() == 0) {
    log_printf(ZELCOR_LOG_ERROR,
               "zelcor_init_backends: no compute devices registered after loading %s (no usable ggml backend "
               "modules found there, and no backends are compiled in)",
               directory);
    return ZELCOR_ERR_BACKEND;
  }
  return ZELCOR_OK;
}

}  // namespace zelcor
