#pragma once

// The desktop application: one instance per user (a later launch hands its command line to the
// running one and ends), the generated context, the GTK desktop on the GLib main loop with the
// embedded web pages, the settings store with provider keys on the Secret Service, the pages'
// transport, then the set-up step inside the event loop. Returns the exit status once the loop
// ends (0 after "quit"; 1 when start-up stopped, with the reason in the log and on standard error).

#include "shell/cli.h"

namespace quorvel::shell::desktop_app {

int run_desktop_app(const CliArgs& args);

}  // namespace quorvel::shell::desktop_app
