#pragma once

namespace quorvel::engine_supervisor {

// The engine worker process: claims standard output for the protocol, installs the log sink,
// starts the request reader, sets up the engine's backends (CPU only when asked) and serves
// requests. Returns the exit status: 0 when the requests end, 1 when a reply cannot be written,
// 2 when start-up fails. The reader thread ends the process itself at the end of input (0) or
// on a broken frame (1).
int engine_worker_main(bool cpu_only);

}  // namespace quorvel::engine_supervisor
