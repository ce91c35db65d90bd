#pragma once

#include "shell/cli.h"

namespace quorvel::shell::desktop_app {

// Start of the desktop application: prepares the process environment (Metal residency switch,
// start-up hub home, portable mode), the console filter and the log targets, then runs the
// desktop shell. Never returns; the process ends with the shell's exit status.
[[noreturn]] void run_app(const CliArgs& args);

}  // namespace quorvel::shell::desktop_app
