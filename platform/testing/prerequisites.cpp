#include "testing/prerequisites.h"

#include "testing/command.h"

namespace quorvel::platform::testing {

std::optional<std::string> missing_tools(const std::vector<std::string>& tools) {
  std::string missing;
  for (const auto& tool : tools) {
    if (tool_exists(tool)) continue;
    if (!missing.empty()) missing += ", ";
    missing += tool;
  }
  if (missing.empty()) return std::nullopt;
  return "not installed: " + missing;
}

}  // namespace quorvel::platform::testing
