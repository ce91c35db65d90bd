#include <cstdlib>
#include <string>
#include <vector>

#include "shell/desktop_app/run_app.h"
#include "shell/engine_worker_role.h"
#include "shell/program_entry.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv, argv + argc);
  const quorvel::shell::ProcessRoles roles{
      quorvel::shell::run_engine_worker,
      [](const quorvel::shell::CliArgs& args) -> int { quorvel::shell::desktop_app::run_app(args); },
  };
  std::exit(quorvel::shell::run_program(arguments, roles));
}
