#include "binding/architectures.h"

#include <string>

#include "zelcor.h"

namespace quorvel::zelcor {

bool architecture_supported(std::string_view name) {
  if (name.find('\0') != std::string_view::npos) return false;
  return ::zelcor_architecture_supported(std::string(name).c_str()) != 0;
}

}  // namespace quorvel::zelcor
