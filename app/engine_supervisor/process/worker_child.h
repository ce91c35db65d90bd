#pragma once

// One worker child as a process: its pid, a pidfd through which it is signalled and reaped
// (so a signal never reaches a process that reused the pid), its cached exit status, and the
// queue of request frames for its writer thread.

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/channel.h"

namespace quorvel::engine_supervisor {

// How a child ended, as waitid reports it.
struct ExitStatus {
  enum class Kind { Exited, Killed, Dumped };
  Kind kind = Kind::Exited;
  int value = 0;  // exit code or signal number
  bool operator==(const ExitStatus&) const = default;
};

// "exit status: 3", "signal: 9 (SIGKILL)", "signal: 11 (SIGSEGV) (core dumped)".
std::string describe_exit(const ExitStatus& status);

class WorkerChild {
 public:
  using Frames = core::Sender<std::vector<std::uint8_t>>;

  // Takes ownership of `pidfd`.
  WorkerChild(std::uint32_t pid, int pidfd, Frames requests);
  ~WorkerChild();
  WorkerChild(const WorkerChild&) = delete;
  WorkerChild& operator=(const WorkerChild&) = delete;

  std::uint32_t pid() const noexcept { return pid_; }

  // Queues one frame for the writer thread; false when the queue has been closed or the writer
  // has ended (the frame is discarded).
  bool send_frame(std::vector<std::uint8_t> frame);
  // Closes the queue: the writer writes what is queued, then closes the child's standard input.
  void close_requests();

  // SIGKILL unless the child is known to have exited; a failure is ignored.
  void kill();

  // The process record; operations below need it held.
  class Process {
   public:
    // The exit status when the child has exited within `timeout`.
    std::optional<ExitStatus> wait_for_exit_until(std::chrono::nanoseconds timeout);
    // Blocks until the child has exited; a failure is ignored.
    void wait_for_exit();
    // SIGKILL unless an exit status is cached.
    void kill();
    bool exited() const noexcept { return child_.status_.has_value(); }

   private:
    friend class WorkerChild;
    explicit Process(WorkerChild& child) : child_(child), lock_(child.process_mutex_) {}
    bool reap(bool block);
    WorkerChild& child_;
    std::unique_lock<std::mutex> lock_;
  };
  Process lock_process() { return Process(*this); }

 private:
  const std::uint32_t pid_;
  std::mutex requests_mutex_;
  std::optional<Frames> requests_;
  std::mutex process_mutex_;
  int pidfd_;
  std::optional<ExitStatus> status_;
  bool wait_failed_ = false;
};

}  // namespace quorvel::engine_supervisor
