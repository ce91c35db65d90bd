#include "shell/page_jit.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace quorvel::shell {

void disable_page_jit() {
  if (::setenv("JSC_useJIT", "0", 0) != 0) {
    std::fprintf(stderr, "failed to set JSC_useJIT: %s\n", std::strerror(errno));
    std::abort();
  }
}

}  // namespace quorvel::shell
