#include "engine_supervisor/process/worker_environment.h"

#include <array>

#include "core/log.h"
#include "engine_supervisor/worker/worker_log.h"

namespace quorvel::engine_supervisor {

namespace {

constexpr std::string_view kSupervisorTarget = "quorvel_lib::engine_supervisor::supervisor";

constexpr std::array<std::string_view, 13> kAllowedNames = {
    "PATH",    "HOME", "USER",         "LOGNAME",      "LANG",         "LANGUAGE", "TZ",
    "TMPDIR",  "TEMP", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "XDG_RUNTIME_DIR"};
constexpr std::array<std::string_view, 5> kAllowedPrefixes = {"LC_", "ZELCOR_", "GGML_", "OPENBLAS_", "OMP_"};
// Names the engine never reads, though a prefix above would allow them.
constexpr std::array<std::string_view, 1> kRefusedPrefixes = {"ZELCOR_TEST_"};
constexpr std::array<std::string_view, 5> kCredentialMarks = {"KEY", "SECRET", "TOKEN", "PASSWORD", "CREDENTIAL"};

}  // namespace

bool passes_to_worker(std::string_view name) {
  for (const auto mark : kCredentialMarks) {
    if (name.find(mark) != std::string_view::npos) return false;
  }
  if (name == kWorkerLogVariable) return false;
  for (const auto refused : kRefusedPrefixes) {
    if (name.starts_with(refused)) return false;
  }
  for (const auto allowed : kAllowedNames) {
    if (name == allowed) return true;
  }
  for (const auto prefix : kAllowedPrefixes) {
    if (name.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view current_worker_log_level() {
  using core::log::Level;
  constexpr std::array<std::pair<Level, std::string_view>, 5> kLevels = {
      {{Level::Trace, "TRACE"}, {Level::Debug, "DEBUG"}, {Level::Info, "INFO"}, {Level::Warn, "WARN"},
       {Level::Error, "ERROR"}}};
  for (const auto& [level, name] : kLevels) {
    if (core::log::enabled(kSupervisorTarget, level)) return name;
  }
  return "OFF";
}

std::vector<std::string> worker_environment(char* const* parent, std::string_view log_level,
                                            const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> entries;
  for (char* const* entry = parent; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals == std::string_view::npos || !passes_to_worker(text.substr(0, equals))) continue;
    entries.emplace_back(text);
  }
  entries.push_back(std::string(kWorkerLogVariable) + "=" + std::string(log_level));
  for (const auto& [name, value] : extra) entries.push_back(name + "=" + value);
  return entries;
}

}  // namespace quorvel::engine_supervisor
