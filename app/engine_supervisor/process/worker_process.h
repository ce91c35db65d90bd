#pragma once

// The supervisor's handle of one worker child: started from a checked executable with a clean
// environment, greeted with Hello, fed frames through its writer thread, answered through its
// reader thread, and stopped with a grace period and a kill. A handle is used by one thread at
// a time: spawn, then send_frame / recv_worker_response pairs, then shutdown.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "core/clock.h"
#include "engine_supervisor/process/native_output.h"
#include "engine_supervisor/process/worker_child.h"
#include "engine_supervisor/process/worker_error.h"
#include "engine_supervisor/process/worker_launch.h"
#include "engine_supervisor/protocol/response.h"
#include "engine_supervisor/protocol/response_frame.h"
#include "core/result.h"

namespace quorvel::engine_supervisor {

struct SupervisorShared;

// The request a reply answers; names the operation in messages.
enum class RequestKind { Hello, Load, Run, StreamBegin, Feed, Finalize, StreamReset };

// "hello", "model load", "transcription", "stream begin", "stream feed", "stream finalize",
// "stream reset".
std::string_view operation_name(RequestKind kind);

class WorkerProcess {
 public:
  // `clock` times the reply deadlines of recv_worker_response.
  WorkerProcess(std::shared_ptr<WorkerChild> child, core::Receiver<ResponseFrame> replies,
                core::Receiver<std::monostate> stderr_closed, std::shared_ptr<NativeOutputRing> ring,
                WorkerTimeouts timeouts, std::shared_ptr<core::Clock> clock);
  WorkerProcess(WorkerProcess&&) noexcept = default;
  WorkerProcess& operator=(WorkerProcess&&) = delete;
  // Shuts the worker down unless that has been done.
  ~WorkerProcess();

  std::uint32_t pid() const noexcept { return child_->pid(); }
  const std::shared_ptr<WorkerChild>& child() const noexcept { return child_; }
  const WorkerTimeouts& timeouts() const noexcept { return timeouts_; }

  // The model loaded in this worker; set by the supervisor after a successful load.
  std::optional<LoadedInfo> loaded;

  // Queues one encoded request frame; false when the writer is gone (the frame is discarded).
  bool send_frame(std::vector<std::uint8_t> frame);
  // The lines the child wrote to its standard error among the last 64, without marked log lines.
  std::vector<std::string> collect_native_output() const;
  void kill();
  // Closes standard input, waits up to the grace period for the child to exit, kills it if it
  // has not (warn "Transcription worker (pid {}) did not exit within {}; killing it") and reaps it.
  void shutdown();

 private:
  friend core::Result<ResponseFrame, WorkerError> recv_worker_response(WorkerProcess&, RequestKind,
                                                                 std::chrono::nanoseconds);
  friend WorkerError report_worker_death(WorkerProcess&);

  std::shared_ptr<WorkerChild> child_;
  core::Receiver<ResponseFrame> replies_;
  core::Receiver<std::monostate> stderr_closed_;
  std::shared_ptr<NativeOutputRing> ring_;
  WorkerTimeouts timeouts_;
  std::shared_ptr<core::Clock> clock_;
  bool shut_down_ = false;
};

// Starts a worker (CPU-only when asked; its Hello lists the devices when asked) and greets it;
// a reported device list replaces shared.compute_devices. A worker that fails before or during
// Hello has been shut down when the error is returned.
core::Result<WorkerProcess, WorkerError> spawn_worker_process(SupervisorShared& shared, bool cpu_only, bool list_devices);

// The next reply within `timeout` on the worker's clock. The worker's Error reply is Failed with its message; a
// closed reply channel is report_worker_death; a passed deadline kills the child and is TimedOut.
core::Result<ResponseFrame, WorkerError> recv_worker_response(WorkerProcess& worker, RequestKind kind,
                                                        std::chrono::nanoseconds timeout);

// Crashed, with the exit status (or "unresponsive after closing its output; killed") and the
// last native line; logs the native output.
WorkerError report_worker_death(WorkerProcess& worker);

// Sets shared.gpu_unavailable; the first marker warns "Transcription GPU marked unavailable: {}".
void mark_gpu_unavailable(SupervisorShared& shared, std::string reason);

}  // namespace quorvel::engine_supervisor
