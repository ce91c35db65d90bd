#include "commands/path_opener.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

extern char** environ;

namespace quorvel::commands {

ProgramPathOpener::ProgramPathOpener(std::filesystem::path program) : program_(std::move(program)) {}

void ProgramPathOpener::open_path(const std::string& path) {
  const std::string program = program_.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(path.c_str()), nullptr};
  pid_t child = 0;
  // posix_spawn, not posix_spawnp: the program is named by its absolute path, never searched for.
  const int started = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (started != 0) throw std::runtime_error("failed to start " + program + ": " + std::strerror(started));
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
