#include "core/backend/test_switches.h"

#include <cstring>
#include <optional>
#include <string>

#include "core/api/device_kind.h"
#include "core/backend/env_switches.h"
#include "zelcor.h"

namespace zelcor {
namespace {

bool matches_device(const std::optional<std::string>& pattern, const char* device_name) {
  if (!pattern) return false;
  if (*pattern == "*") return true;
  return device_name != nullptr && std::strstr(device_name, pattern->c_str()) != nullptr;
}

}  // namespace

bool test_teardown_throw() {
  static const bool active = getenv_nonempty("ZELCOR_TEST_TEARDOWN_THROW").has_value();
  return active;
}

bool test_device_init_throws(const char* device_name) {
  static const std::optional<std::string> pattern = getenv_nonempty("ZELCOR_TEST_DEV_INIT_THROW");
  return matches_device(pattern, device_name);
}

bool test_metal_lacks_simdgroup_mm(const char* device_name) {
  static const std::optional<std::string> pattern = getenv_nonempty("ZELCOR_TEST_METAL_NO_SIMDGROUP_MM");
  return matches_device(pattern, device_name);
}

int test_cpu_device_kind() {
  static const int kind = [] {
    const std::optional<std::string> name = getenv_nonempty("ZELCOR_TEST_CPU_DEVICE_KIND");
    if (!name) return 0;
    for (int k = ZELCOR_DEVICE_KIND_CPU; k <= ZELCOR_DEVICE_KIND_GPU; ++k) {
      if (*name == device_kind_name(k)) return k;
    }
    return 0;
  }();
  return kind;
}

}  // namespace zelcor
