#include "shell/metal_residency.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace quorvel::shell {

void apply_metal_residency_switch() {
  const char* opt_in = std::getenv("KESTRIN_METAL_RESIDENCY");
  const bool residency = opt_in != nullptr && std::string_view(opt_in) == "1";
  const int result =
      residency ? ::unsetenv("GGML_METAL_NO_RESIDENCY") : ::setenv("GGML_METAL_NO_RESIDENCY", "1", 1);
  if (result != 0) {
    std::fprintf(stderr, "failed to set GGML_METAL_NO_RESIDENCY: %s\n", std::strerror(errno));
    std::abort();
  }
}

}  // namespace quorvel::shell
