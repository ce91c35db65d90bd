#include "engine_supervisor/process/worker_child.h"

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fmt/format.h>

namespace quorvel::engine_supervisor {

namespace {

int send_signal(int pidfd, int signal) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0)); }

std::string signal_name(int signal) {
  const char* abbreviation = ::sigabbrev_np(signal);
  return abbreviation != nullptr ? fmt::format(" (SIG{})", abbreviation) : std::string();
}

}  // namespace

std::string describe_exit(const ExitStatus& status) {
  switch (status.kind) {
    case ExitStatus::Kind::Exited: return fmt::format("exit status: {}", status.value);
    case ExitStatus::Kind::Killed: return fmt::format("signal: {}{}", status.value, signal_name(status.value));
    case ExitStatus::Kind::Dumped:
      return fmt::format("signal: {}{} (core dumped)", status.value, signal_name(status.value));
  }
  return {};
}

WorkerChild::WorkerChild(std::uint32_t pid, int pidfd, Frames requests)
    : pid_(pid), requests_(std::move(requests)), pidfd_(pidfd) {}

WorkerChild::~WorkerChild() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

bool WorkerChild::send_frame(std::vector<std::uint8_t> frame) {
  std::lock_guard guard(requests_mutex_);
  if (!requests_) return false;
  return requests_->send(std::move(frame));
}

void WorkerChild::close_requests() {
  std::optional<Frames> dropped;
  std::lock_guard guard(requests_mutex_);
  dropped.swap(requests_);
}

void WorkerChild::kill() { lock_process().kill(); }

void WorkerChild::Process::kill() {
  if (!child_.status_) send_signal(child_.pidfd_, SIGKILL);
}

// Collects the exit status if the child has exited; with `block`, waits for that. False when
// the child still runs or cannot be waited for.
bool WorkerChild::Process::reap(bool block) {
  if (child_.status_) return true;
  if (child_.wait_failed_) return false;
  siginfo_t info{};
  const int flags = WEXITED | (block ? 0 : WNOHANG);
  int result;
  do {
    result = ::waitid(static_cast<idtype_t>(P_PIDFD), static_cast<id_t>(child_.pidfd_), &info, flags);
  } while (result != 0 && errno == EINTR);
  if (result != 0) {
    // Reaped elsewhere: the pidfd keeps later signals away from any other process.
    child_.wait_failed_ = true;
    return false;
  }
  if (info.si_pid == 0) return false;
  switch (info.si_code) {
    case CLD_EXITED: child_.status_ = ExitStatus{ExitStatus::Kind::Exited, info.si_status}; break;
    case CLD_DUMPED: child_.status_ = ExitStatus{ExitStatus::Kind::Dumped, info.si_status}; break;
    default: child_.status_ = ExitStatus{ExitStatus::Kind::Killed, info.si_status}; break;
  }
  return true;
}

std::optional<ExitStatus> WorkerChild::Process::wait_for_exit_until(std::chrono::nanoseconds timeout) {
  using namespace std::chrono;
  const auto deadline = steady_clock::now() + timeout;
  while (true) {
    if (reap(false)) return child_.status_;
    if (child_.wait_failed_) return std::nullopt;
    const auto left = duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left <= milliseconds::zero()) return std::nullopt;
    // The pidfd becomes readable when the child exits.
    pollfd watch{child_.pidfd_, POLLIN, 0};
    ::poll(&watch, 1, static_cast<int>(std::min<milliseconds::rep>(left.count() + 1, 60'000)));
  }
}

void WorkerChild::Process::wait_for_exit() { reap(true); }

}  // namespace quorvel::engine_supervisor
