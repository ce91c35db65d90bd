#pragma once

// Failures of a worker child as the supervisor sees them.

#include <chrono>
#include <string>

namespace quorvel::engine_supervisor {

struct WorkerError {
  enum class Kind { Spawn, Failed, Crashed, TimedOut, Cancelled };

  Kind kind = Kind::Failed;
  std::string detail;  // Spawn: the I/O error; Failed: the text; Crashed: the exit report
  std::chrono::nanoseconds timeout{0};  // TimedOut
  // Failed: the worker refused its Hello (its compute back ends could not be set up).
  bool at_hello = false;

  static WorkerError spawn(std::string io_error) { return {Kind::Spawn, std::move(io_error), {}, false}; }
  static WorkerError failed(std::string text) { return {Kind::Failed, std::move(text), {}, false}; }
  static WorkerError crashed(std::string report) { return {Kind::Crashed, std::move(report), {}, false}; }
  static WorkerError timed_out(std::chrono::nanoseconds after) { return {Kind::TimedOut, {}, after, false}; }
  static WorkerError cancelled() { return {Kind::Cancelled, {}, {}, false}; }

  bool crashed_or_timed_out() const noexcept { return kind == Kind::Crashed || kind == Kind::TimedOut; }
  // A failure a worker allowed to use the GPU may owe to it: a crash, a hang, or back ends that
  // could not be set up when it greeted.
  bool may_be_gpu_failure() const noexcept { return crashed_or_timed_out() || at_hello; }

  // "failed to start transcription worker: {}", the text, "transcription worker crashed ({})",
  // "transcription worker did not respond within {}" (2.5s, 60s) or "cancelled".
  std::string text() const;
};

}  // namespace quorvel::engine_supervisor
