#include "commands/path_opener.h"

#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;

namespace quorvel::commands {
namespace {

// Whether `child` ended within `settle`; true as well when the wait cannot be bounded.
bool ended_within(pid_t child, std::chrono::milliseconds settle) {
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  if (pidfd < 0) return true;
  pollfd watch{.fd = pidfd, .events = POLLIN, .revents = 0};
  int ready = 0;
  do {
    ready = ::poll(&watch, 1, static_cast<int>(settle.count()));
  } while (ready < 0 && errno == EINTR);
  ::close(pidfd);
  return ready != 0;
}

}  // namespace

ProgramPathOpener::ProgramPathOpener(std::filesystem::path program, std::chrono::milliseconds settle)
    : program_(std::move(program)), settle_(settle) {}

void ProgramPathOpener::open_path(const std::string& path) {
  const std::string program = program_.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  // posix_spawn, not posix_spawnp: the program is named by its absolute path, never searched for.
  const int started = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (started != 0) throw std::runtime_error("failed to start " + program + ": " + std::strerror(started));
  if (!ended_within(child, settle_)) {
    std::thread([child] {
      while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
      }
    }).detach();
    return;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("failed to wait for " + program + ": " + std::strerror(errno));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  if (WIFEXITED(status)) {
    throw std::runtime_error(program + " exited with status " + std::to_string(WEXITSTATUS(status)));
  }
  throw std::runtime_error(program + " was stopped by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace quorvel::commands
