// Logs from an exit handler registered before logging was first used, so the handler runs after
// every function-local static of the logging facade would have been destroyed.

#include <cstdio>
#include <cstdlib>
#include <memory>

#include <spdlog/sinks/stdout_sinks.h>

#include "core/log.h"

namespace qlog = quorvel::core::log;

namespace {
constexpr qlog::Logger kLog{"quorvel_lib::log_exit_probe"};
}

int main() {
  std::atexit([] {
    kLog.info("logged while exiting");
    std::fflush(stdout);
  });
  qlog::add_sink(std::make_shared<spdlog::sinks::stdout_sink_st>());
  kLog.info("logged in main");
  return 0;
}
