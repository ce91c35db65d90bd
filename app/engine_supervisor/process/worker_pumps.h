#pragma once

// The three threads that serve a worker child's pipes. Each owns its pipe end and its channel
// end, ends by itself when its pipe or channel closes, and is never joined.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

#include "core/channel.h"
#include "engine_supervisor/process/native_output.h"
#include "engine_supervisor/protocol/response_frame.h"

namespace quorvel::engine_supervisor {

using RequestFrames = core::Receiver<std::vector<std::uint8_t>>;
using ReplySender = core::Sender<ResponseFrame>;
using StderrClosedSender = core::Sender<std::monostate>;

// Starts `transcribe-worker-in`, `transcribe-worker-out` and `transcribe-worker-err` (OS names
// "transcribe-in", "transcribe-out", "transcribe-err"), handing each its descriptor. On a
// failure to start a thread, the descriptors not yet handed over are closed and the error text
// is returned.
std::optional<std::string> start_worker_pumps(RequestFrames requests, int stdin_fd, ReplySender replies,
                                              int stdout_fd, StderrClosedSender stderr_closed, int stderr_fd,
                                              std::shared_ptr<NativeOutputRing> ring);

// Pump threads of all workers that are still running.
std::size_t running_worker_pumps();
// Waits until at most `count` pump threads run; false when `timeout` passes first.
bool wait_for_worker_pumps(std::size_t count, std::chrono::nanoseconds timeout);

}  // namespace quorvel::engine_supervisor
