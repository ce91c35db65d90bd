#include "engine_supervisor/process/executable_identity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/errno_text.h"
#include "engine_supervisor/supervisor_log.h"

namespace quorvel::engine_supervisor {

namespace {

core::Result<std::filesystem::path, std::string> running_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return error.message();
  return path;
}

FileIdentity identity_of(const struct stat& status) {
  return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino)};
}

// Opens `path` for execution; with `expected`, the opened file must be that one.
core::Result<int, std::string> open_checked(const std::filesystem::path& path, const std::optional<FileIdentity>& expected) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (expected) return std::string(kExecutableReplaced);
    return core::errno_text(error);
  }
  if (!expected) return fd;
  struct stat status{};
  if (::fstat(fd, &status) != 0 || identity_of(status) != *expected) {
    ::close(fd);
    return std::string(kExecutableReplaced);
  }
  return fd;
}

}  // namespace

core::Result<FileIdentity, std::string> identify_file(const std::filesystem::path& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) return core::errno_text(errno);
  return identity_of(status);
}

const std::optional<ExecutableIdentity>& resolve_own_executable() {
  static const std::optional<ExecutableIdentity> identity = []() -> std::optional<ExecutableIdentity> {
    auto path = running_executable_path();
    if (!path) {
      kSupervisorLog.warn("Could not identify Kestrin's executable: {}", path.error());
      return std::nullopt;
    }
    auto file = identify_file(path.value());
    if (!file) {
      kSupervisorLog.warn("Could not identify Kestrin's executable: {}", file.error());
      return std::nullopt;
    }
    return ExecutableIdentity{path.value(), file.value()};
  }();
  return identity;
}

core::Result<int, std::string> open_worker_program(const WorkerLaunch& launch) {
  if (!launch.program.empty()) return open_checked(launch.program, launch.program_identity);
  if (const auto& own = resolve_own_executable()) return open_checked(own->path, own->file);
  auto path = running_executable_path();
  if (!path) return path.error();
  return open_checked(path.value(), std::nullopt);
}

}  // namespace quorvel::engine_supervisor
