#pragma once

// Runs a tool to its end and keeps what it printed.

#include <string>
#include <vector>

namespace quorvel::platform::testing {

struct CommandResult {
  int exit_code = -1;  // -1 when it could not be started or did not exit normally
  std::string out;
  std::string err;
  bool ok() const { return exit_code == 0; }
};

// `argv[0]` is looked up on PATH; the environment is the process's own.
CommandResult run_command(const std::vector<std::string>& argv);

// True when `tool` is an executable on PATH (or an executable path).
bool tool_exists(const std::string& tool);

}  // namespace quorvel::platform::testing
