#pragma once

// The program a worker child runs: this process's own executable, checked against the file it
// was started from, or a given program. The file is opened once and the child executes exactly
// that open file, so the file that was checked is the file that runs.

#include <filesystem>
#include <optional>
#include <string>

#include "engine_supervisor/process/worker_launch.h"
#include "core/result.h"

namespace quorvel::engine_supervisor {

struct ExecutableIdentity {
  std::filesystem::path path;
  FileIdentity file;
  bool operator==(const ExecutableIdentity&) const = default;
};

inline constexpr const char* kExecutableReplaced =
    "Kestrin was updated or moved while it was running; restart Kestrin";

// The running executable's path and file identity, computed on the first call only (concurrent
// first callers wait for it). Absent, after the warning "Could not identify Kestrin's
// executable: {}", when either cannot be read.
const std::optional<ExecutableIdentity>& resolve_own_executable();

// The identity of the file at `path`; the error text when it cannot be read.
core::Result<FileIdentity, std::string> identify_file(const std::filesystem::path& path);

// An open, close-on-exec descriptor of the worker program (owned by the caller), or the text
// of the I/O error. With an expected identity, a file that is gone or has another device or
// inode fails with kExecutableReplaced.
core::Result<int, std::string> open_worker_program(const WorkerLaunch& launch);

}  // namespace quorvel::engine_supervisor
