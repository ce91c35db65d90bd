#pragma once

#include "shell/headless/run_headless_transcription.h"

namespace quorvel::shell::headless {

// The body of the headless thread: runs the modes, turning an exception that escapes them into
// "error: headless transcription panicked: …" and status 1; then unloads the model (also after a
// failure or an exception) and flushes `out`. Returns the status the process ends with.
int run_headless_guarded(const CliArgs& args, HeadlessServices& services, const HeadlessIo& io);

}  // namespace quorvel::shell::headless
