#include "binding/version_check.h"

#include <fmt/format.h>

#include "binding/native_text.h"

namespace quorvel::zelcor {

std::string normalize_version(std::string_view version) {
  std::size_t end = 0;
  while (end < version.size() && ((version[end] >= '0' && version[end] <= '9') || version[end] == '.')) ++end;
  while (end > 0 && version[end - 1] == '.') --end;
  return std::string(version.substr(0, end));
}

std::optional<EngineError> compare_engine_version(std::string_view loaded) {
  const std::string expected = normalize_version(kBindingEngineVersion);
  if (normalize_version(loaded) == expected) return std::nullopt;
  return EngineError(EngineErrorKind::VersionMismatch,
                     fmt::format("loaded zelcor library is {}, but these bindings were generated for {} (base "
                                 "versions must match pre-1.0)",
                                 loaded, expected));
}

std::optional<EngineError> check_library_version() {
  static const std::optional<EngineError> outcome = compare_engine_version(cstr_to_string(::zelcor_version()));
  return outcome;
}

}  // namespace quorvel::zelcor
