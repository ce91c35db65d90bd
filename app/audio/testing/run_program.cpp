#include "audio/testing/run_program.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace quorvel::audio::testing {
namespace {

pid_t spawn(const std::vector<std::string>& argv, const char* stdout_path, const char* stderr_path, int stdout_flags) {
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path, O_WRONLY | O_CREAT | stdout_flags, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path, O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return failed ? -1 : pid;
}

}  // namespace

pid_t start_program(const std::vector<std::string>& argv, const std::filesystem::path* output) {
  const char* path = output ? output->c_str() : "/dev/null";
  return spawn(argv, path, path, O_APPEND);
}

bool wait_for_program(pid_t pid) {
  if (pid <= 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool run_program(const std::vector<std::string>& argv, const std::filesystem::path* output) {
  return wait_for_program(start_program(argv, output));
}

bool run_program_to_file(const std::vector<std::string>& argv, const std::filesystem::path& stdout_file,
                         const std::filesystem::path& log) {
  return wait_for_program(spawn(argv, stdout_file.c_str(), log.c_str(), O_TRUNC));
}

}  // namespace quorvel::audio::testing
