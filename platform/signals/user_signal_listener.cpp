#include "signals/user_signal_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

#include "core/log.h"

namespace quorvel::signals {

namespace {

constexpr core::log::Logger logger{"quorvel_lib::signal_handle"};
constexpr std::array<int, 2> kSignals{SIGUSR1, SIGUSR2};  // ascending

volatile sig_atomic_t g_pending[SIGUSR2 + 1] = {};
std::atomic<int> g_wake_fd{-1};
std::atomic<bool> g_installed{false};

void on_user_signal(int signal) {
  int saved = errno;
  if (signal >= 0 && signal <= SIGUSR2) g_pending[signal] = 1;
  int fd = g_wake_fd.load();
  if (fd >= 0) {
    char byte = 1;
    ssize_t ignored = ::write(fd, &byte, 1);
    static_cast<void>(ignored);
  }
  errno = saved;
}

std::string system_error(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

std::string signal_name(int signal) {
  if (signal == SIGUSR1) return "SIGUSR1";
  if (signal == SIGUSR2) return "SIGUSR2";
  return std::to_string(signal);
}

struct UserSignalListener::State {
  UserSignalOptions options;
  int read_fd = -1;
  int write_fd = -1;
  std::atomic<bool> stopping{false};
  std::thread thread;

  bool open_pair(std::string& error) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pair) != 0) {
      error = system_error("socketpair");
      return false;
    }
    int old_write = write_fd;
    int old_read = read_fd;
    read_fd = pair[0];
    write_fd = pair[1];
    g_wake_fd.store(write_fd);
    if (old_write >= 0) close(old_write);
    if (old_read >= 0) close(old_read);
    return true;
  }

  void drain() {
    char buffer[1024];
    while (options.read(read_fd, buffer, sizeof buffer) > 0) {
    }
  }

  void report_pending() {
    for (int signal : kSignals) {
      if (!g_pending[signal]) continue;
      g_pending[signal] = 0;
      logger.debug("Received {}", signal_name(signal));
      if (options.on_signal) options.on_signal(signal);
    }
  }

  bool any_pending() const {
    for (int signal : kSignals) {
      if (g_pending[signal]) return true;
    }
    return false;
  }

  void run() {
    drain();
    while (!stopping) {
      report_pending();
      if (stopping) break;
      if (any_pending()) continue;
      pollfd p{read_fd, POLLIN, 0};
      if (poll(&p, 1, -1) < 0 && errno != EINTR) {
        logger.error("Signal listener wait failed: {}", std::strerror(errno));
      }
      char byte = 0;
      ssize_t n = options.read(read_fd, &byte, 1);
      if (n == 1) {
        drain();
        continue;
      }
      if (n == 0 || errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      std::string reason = std::strerror(errno);
      std::string error;
      if (open_pair(error)) {
        logger.error("Signal listener read failed: {}; listening again on a new wake-up channel", reason);
        continue;
      }
      logger.error("Signal listener read failed: {}; {}; SIGUSR1 and SIGUSR2 have their default effect again",
                   reason, error);
      signal(SIGUSR1, SIG_DFL);
      signal(SIGUSR2, SIG_DFL);
      return;
    }
  }
};

UserSignalListener::UserSignalListener(std::unique_ptr<State> state) : state_(std::move(state)) {
  state_->thread = std::thread([s = state_.get()] { s->run(); });
}

std::variant<std::unique_ptr<UserSignalListener>, std::string> UserSignalListener::start(UserSignalOptions options) {
  if (g_installed.exchange(true)) return std::string("a signal listener is already running");
  auto state = std::make_unique<State>();
  state->options = std::move(options);
  if (!state->options.read) state->options.read = [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); };
  std::string error;
  if (!state->open_pair(error)) {
    g_installed = false;
    return error;
  }
  for (int signal : kSignals) g_pending[signal] = 0;
  struct sigaction action {};
  action.sa_handler = on_user_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int signal : kSignals) {
    if (sigaction(signal, &action, nullptr) != 0) {
      error = system_error("sigaction");
      g_wake_fd = -1;
      close(state->read_fd);
      close(state->write_fd);
      g_installed = false;
      return error;
    }
  }
  logger.debug("Signal handlers registered (SIGUSR1, SIGUSR2)");
  return std::make_unique<UserSignalListener>(std::move(state));
}

UserSignalListener::~UserSignalListener() {
  state_->stopping = true;
  char byte = 0;
  if (::write(state_->write_fd, &byte, 1) < 0) logger.warn("cannot wake the signal listener: {}", std::strerror(errno));
  state_->thread.join();
  signal(SIGUSR1, SIG_DFL);
  signal(SIGUSR2, SIG_DFL);
  g_wake_fd = -1;
  close(state_->read_fd);
  close(state_->write_fd);
  g_installed = false;
}

}  // namespace quorvel::signals
