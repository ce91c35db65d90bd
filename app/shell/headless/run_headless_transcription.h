#pragma once

#include <ostream>

#include "core/clock.h"
#include "shell/cli.h"
#include "shell/headless/headless_services.h"

namespace quorvel::shell::headless {

// Exit statuses of the headless modes.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailure = 1;   // listing, loading or transcribing failed
inline constexpr int kExitBadInput = 2;  // the WAV file or the model id is unusable

// Where results, errors and times go: results on `out`, "error: …" lines on `err`.
struct HeadlessIo {
  std::ostream& out;
  std::ostream& err;
  core::Clock& clock;
};

// Runs the requested modes in order: devices, models, transcription. A listing without
// `transcribe_file` ends the run (so devices and models together list the devices only).
// Returns the exit status.
int run_headless_transcription(const CliArgs& args, HeadlessServices& services, const HeadlessIo& io);

}  // namespace quorvel::shell::headless
