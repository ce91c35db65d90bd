#include "testing/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace quorvel::platform::testing {

namespace {

// Xvfb needs well under a second; this bounds a server that hangs before it is ready.
constexpr auto kStartLimit = std::chrono::seconds(30);

std::optional<std::string> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::string candidate = dirs.substr(start, colon - start) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = colon + 1;
  }
  return std::nullopt;
}

}  // namespace

XvfbDisplay::~XvfbDisplay() { stop(); }

std::optional<std::string> XvfbDisplay::start(const std::string& screen,
                                              const std::vector<std::string>& extra_arguments) {
  const auto program = find_on_path("Xvfb");
  if (!program) return "Xvfb is not installed (Debian package xvfb)";

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  const int read_fd = pipe_fds[0];
  const int write_fd = pipe_fds[1];
  // The child's copy of the write end is fd 3, without close-on-exec.
  constexpr int kChildFd = 3;

  // -noreset: without it the server resets whenever its last client leaves, and drops a client
  // that connects meanwhile (a test that polls the display with short connections races its own
  // window manager's start).
  std::vector<std::string> args{*program, "-displayfd", std::to_string(kChildFd), "-nolisten", "tcp", "-noreset",
                                "-screen", "0",         screen};
  args.insert(args.end(), extra_arguments.begin(), extra_arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_fd, kChildFd);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, program->c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(write_fd);
  if (spawned != 0) {
    ::close(read_fd);
    return std::string("cannot start Xvfb: ") + std::strerror(spawned);
  }
  pid_ = pid;

  // The server writes its display number and a newline once it accepts clients.
  std::string number;
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{read_fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
      if (errno == EINTR) continue;
      break;
    }
    char buffer[32];
    const ssize_t n = ::read(read_fd, buffer, sizeof buffer);
    if (n <= 0) break;  // the server ended without answering
    number.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(read_fd);
  if (number.empty() || number.back() != '\n') {
    stop();
    return "Xvfb did not report a display number";
  }
  number.pop_back();
  name_ = ":" + number;
  return std::nullopt;
}

void XvfbDisplay::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = 0;
}

}  // namespace quorvel::platform::testing
