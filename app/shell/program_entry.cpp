#include "shell/program_entry.h"

#include <cstdio>

#include "shell/engine_worker_role.h"

namespace quorvel::shell {

int run_program(std::span<const std::string> arguments, const ProcessRoles& roles) {
  if (is_engine_worker_invocation(arguments)) return roles.engine_worker();
  auto parsed = parse_command_line(arguments);
  if (const auto* exit = std::get_if<CliExit>(&parsed)) {
    std::FILE* stream = exit->to_stdout ? stdout : stderr;
    std::fwrite(exit->text.data(), 1, exit->text.size(), stream);
    std::fflush(stream);
    return exit->status;
  }
  return roles.desktop(std::get<CliArgs>(parsed));
}

}  // namespace quorvel::shell
