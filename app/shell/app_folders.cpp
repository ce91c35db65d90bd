#include "shell/app_folders.h"

#include <cstdlib>

#include "shell/portable_mode.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

// An XDG base folder: the variable when it names an absolute path, else `fallback` under HOME.
ResolvedFolder xdg_base(const char* variable, const char* fallback) {
  if (const char* value = std::getenv(variable); value != nullptr && fs::path(value).is_absolute())
    return {fs::path(value), {}};
  const char* home = std::getenv("HOME");
  if (home == nullptr || !fs::path(home).is_absolute())
    return {std::nullopt,
            std::string("no home folder: HOME is unset or not absolute, and ") + variable + " is unset"};
  return {fs::path(home) / fallback, {}};
}

ResolvedFolder below(ResolvedFolder base, const fs::path& relative) {
  if (base.path) base.path = *base.path / relative;
  return base;
}

}  // namespace

ResolvedFolder platform_data_folder() {
  return below(xdg_base("XDG_DATA_HOME", ".local/share"), fs::path(kAppIdentifier));
}

ResolvedFolder platform_log_folder() {
  return below(xdg_base("XDG_STATE_HOME", ".local/state"), fs::path(kAppIdentifier) / "logs");
}

ResolvedFolder resolve_data_folder() {
  if (const auto& portable = detect_portable_mode()) return {*portable, {}};
  return platform_data_folder();
}

ResolvedFolder resolve_log_folder() {
  if (const auto& portable = detect_portable_mode()) return {*portable / "logs", {}};
  return platform_log_folder();
}

ResolvedFolder model_hub_home() {
  if (const char* value = std::getenv("HF_HOME"); value != nullptr && *value != '\0')
    return {fs::path(value), {}};
  return below(xdg_base("XDG_CACHE_HOME", ".cache"), "huggingface");
}

}  // namespace quorvel::shell
