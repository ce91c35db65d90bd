#pragma once

#include "shell/cli.h"

namespace quorvel::shell::headless {

// The headless branch of the set-up step: builds the application handle with a
// settings store that is never written (a desktop instance may own the file),
// creates the model manager and the transcription manager, and serves the
// request on a thread of its own while this thread runs the main loop. When the
// request is done the managers are shut down here, on the main thread, and its
// exit status is returned; the process then exits once.
int run_headless_app(const CliArgs& args);

}  // namespace quorvel::shell::headless
