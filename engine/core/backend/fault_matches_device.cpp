#include <cstring>

#include "core/backend/backend_faults.h"

namespace zelcor {

bool fault_matches_device(const std::string& pattern, const char* device_name) {
  if (pattern.empty()) return false;
  if (pattern == "*") return true;
  return device_name != nullptr && std::strstr(device_name, pattern.c_str()) != nullptr;
}

}  // namespace zelcor
