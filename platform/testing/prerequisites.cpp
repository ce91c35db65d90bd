#include "testing/prerequisites.h"

#include <cstdlib>

#include "testing/command.h"

namespace quorvel::platform::testing {

bool running_under_ci() {
  const char* ci = std::getenv("CI");
  return ci && std::string(ci) == "true";
}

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
