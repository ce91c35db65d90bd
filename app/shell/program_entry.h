#pragma once

#include <functional>
#include <span>
#include <string>

#include "shell/cli.h"

namespace quorvel::shell {

// What each process role runs. The desktop role's real entry never returns.
struct ProcessRoles {
  std::function<int()> engine_worker;
  std::function<int(const CliArgs&)> desktop;
};

// Chooses the role before anything else runs. The worker role's status is returned as it is; any
// other command line is parsed, and a rejection (status 2) or a help request (status 0) ends the
// run before the desktop role starts.
int run_program(std::span<const std::string> arguments, const ProcessRoles& roles);

}  // namespace quorvel::shell
