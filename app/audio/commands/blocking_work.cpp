#include "audio/commands/blocking_work.h"

#include <string>

#include "core/blocking_command.h"
#include "core/runtime.h"

namespace quorvel::audio::commands {

core::Task<core::json::Json> run_blocking(core::AppHandle app, std::function<core::json::Json()> work) {
  return core::run_blocking_command(std::move(app), std::move(work), "audio task join failed: ");
}

}  // namespace quorvel::audio::commands
