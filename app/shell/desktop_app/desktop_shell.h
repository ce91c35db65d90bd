#pragma once

#include "shell/cli.h"

namespace quorvel::shell::desktop_app {

// The desktop shell after the start-up environment and logging are in place: builds the shell and
// runs its event loop, or the headless modes. Returns the process exit status.
int run_desktop_shell(const CliArgs& args, bool headless);

}  // namespace quorvel::shell::desktop_app
