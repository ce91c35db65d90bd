#include "support/ci_prerequisite.h"

#include <cstdlib>
#include <string_view>

namespace quorvel::test_support {

bool running_under_ci() {
  const char* value = std::getenv("CI");
  if (value == nullptr) return false;
  const std::string_view text = value;
  return text == "true" || text == "1";
}

}  // namespace quorvel::test_support
