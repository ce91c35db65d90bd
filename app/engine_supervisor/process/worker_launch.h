#pragma once

// How worker children are started and how long their handle waits for them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quorvel::engine_supervisor {

// Device and inode of a file, from the file-status call that follows symbolic links.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct WorkerTimeouts {
  std::chrono::nanoseconds hello = std::chrono::seconds(60);
  // How long a death report waits for the child's standard error to end, and then for its exit.
  std::chrono::nanoseconds death_grace = std::chrono::seconds(1);
  std::chrono::nanoseconds death_exit_wait = std::chrono::seconds(1);
  // How long a shutdown waits for the child to exit by itself before it is killed.
  std::chrono::nanoseconds shutdown_grace = std::chrono::seconds(2);
};

struct WorkerLaunch {
  // The worker program; empty means this process's own executable, checked against the file
  // identity recorded at start-up.
  std::filesystem::path program;
  // For a given program: the identity it must still have when a worker is started.
  std::optional<FileIdentity> program_identity;
  // Variables set in the child beside the ones it always receives.
  std::vector<std::pair<std::string, std::string>> extra_environment;
};

}  // namespace quorvel::engine_supervisor
