#include "core/state_registry.h"

#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>

#include "core/log.h"

namespace quorvel::core {

std::string demangled_type_name(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string out = status == 0 && name ? name : type.name();
  std::free(name);
  return out;
}

void missing_state(const std::type_info& type) {
  const std::string text = "state() called before manage() for " + demangled_type_name(type);
  log::error("quorvel_lib::state", "{}", text);
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace quorvel::core
