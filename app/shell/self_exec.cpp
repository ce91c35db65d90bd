#include "shell/self_exec.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace quorvel::shell {
namespace {

// Descriptors opened without O_CLOEXEC would otherwise live on in the new run.
void close_descriptors_on_exec() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (!folder) return;
  const int own = ::dirfd(folder);
  while (const dirent* entry = ::readdir(folder)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (*end != '\0' || end == entry->d_name || fd <= STDERR_FILENO || fd == own) continue;
    const int flags = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (flags >= 0) ::fcntl(static_cast<int>(fd), F_SETFD, flags | FD_CLOEXEC);
  }
  ::closedir(folder);
}

// The running program's file; once an update renamed a new file over it, that new file, which
// /proc/self/exe (still the old, now deleted one) would not run.
std::string program_to_run() {
  constexpr std::string_view kDeleted = " (deleted)";
  std::string target(4096, '\0');
  const ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return "/proc/self/exe";
  target.resize(static_cast<std::size_t>(length));
  if (!target.ends_with(kDeleted)) return "/proc/self/exe";
  target.resize(target.size() - kDeleted.size());
  return ::access(target.c_str(), X_OK) == 0 ? target : "/proc/self/exe";
}

}  // namespace

std::string exec_self(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return "no program path to run again";
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::fflush(nullptr);
  close_descriptors_on_exec();
  const std::string program = program_to_run();
  ::execv(program.c_str(), argv.data());
  return std::strerror(errno);
}

}  // namespace quorvel::shell
