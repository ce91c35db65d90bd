#include "testing/daemon_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <utility>

extern char** environ;

namespace quorvel::platform::testing {

namespace {
constexpr int kReadinessFd = 3;
}  // namespace

DaemonProcess::~DaemonProcess() { stop(); }

std::optional<std::string> DaemonProcess::start(const std::vector<std::string>& argv,
                                                std::chrono::milliseconds limit) {
  stop();
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::string> expanded;
  // Pieces joined rather than replace(): GCC 12 at -O2 reports a false overlap in the latter.
  for (const std::string& arg : argv) {
    const auto at = arg.find("{fd}");
    expanded.push_back(at == std::string::npos ? arg
                                               : arg.substr(0, at) + std::to_string(kReadinessFd) + arg.substr(at + 4));
  }
  std::vector<char*> args;
  for (auto& a : expanded) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ready[1], kReadinessFd);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  int spawned = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(ready[1]);
  if (spawned != 0) {
    pid_ = 0;
    close(ready[0]);
    error_ = expanded[0] + ": " + std::strerror(spawned);
    return std::nullopt;
  }
  lines_fd_ = ready[0];
  name_ = expanded[0];
  pending_.clear();
  auto line = read_line(limit);
  if (!line) stop();
  return line;
}

std::optional<std::string> DaemonProcess::read_line(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (pending_.find('\n') == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd fd{lines_fd_, POLLIN, 0};
    if (lines_fd_ < 0 || left.count() <= 0 || poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
      error_ = name_ + " wrote no line in time";
      return std::nullopt;
    }
    char buffer[256];
    ssize_t n = read(lines_fd_, buffer, sizeof buffer);
    if (n <= 0) {
      error_ = name_ + " ended before it wrote a line";
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
  auto newline = pending_.find('\n');
  std::string line = pending_.substr(0, newline);
  pending_.erase(0, newline + 1);
  return line;
}

void DaemonProcess::stop() {
  if (lines_fd_ >= 0) {
    close(lines_fd_);
    lines_fd_ = -1;
  }
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = 0;
}

}  // namespace quorvel::platform::testing
