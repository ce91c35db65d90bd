#pragma once

// The engine supervisor: the one owner of the engine worker process. Commands go on one
// unbounded channel to the thread "transcribe-engine", which serves them one at a time.
//
//   auto supervisor = EngineSupervisor::start();
//   auto loaded = supervisor.load({.path = model}).recv_blocking();        // LoadedInfo or LoadFailure
//   auto epoch = supervisor.cancel_epoch();
//   auto text = supervisor.transcribe(samples, {}, epoch).recv_blocking();  // Transcript or SupervisorError
//
// Each request method returns the receiving end of its one-shot reply. When the supervisor
// thread has ended the request is dropped and the receiver reports a closed channel.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "engine_supervisor/protocol/request.h"
#include "engine_supervisor/protocol/response.h"
#include "engine_supervisor/supervisor/supervisor_command.h"
#include "engine_supervisor/supervisor/supervisor_error.h"
#include "engine_supervisor/supervisor/supervisor_shared.h"

namespace quorvel::engine_supervisor {

class EngineSupervisor {
 public:
  // Starts the supervisor thread with fresh shared state. Stops the program with "failed to
  // start the transcription engine thread" when the thread cannot be started. The thread stops
  // its worker and ends when the last copy of the handle is released.
  static EngineSupervisor start(SupervisorConfig config = {});

  // A handle over a command channel that is served elsewhere.
  EngineSupervisor(core::Sender<SupervisorCommand> commands, std::shared_ptr<SupervisorShared> shared)
      : commands_(std::move(commands)), shared_(std::move(shared)) {}

  const std::shared_ptr<SupervisorShared>& shared() const noexcept { return shared_; }

  // The value a transcription or a stream begin carries as its epoch.
  std::uint64_t cancel_epoch() const noexcept { return shared_->cancel_epoch.load(); }
  std::uint64_t next_stream_id() const noexcept { return shared_->next_stream_id.fetch_add(1); }
  // A copy of the published model of the current worker.
  std::optional<LoadedInfo> loaded_model() const;

  // Stops the current worker and loads the model in a fresh one.
  core::OneshotReceiver<LoadReply> load(ModelSpec model) const;
  // Stops the current worker. The published model is cleared before the command is sent, so a
  // load that finishes meanwhile is never published.
  core::OneshotReceiver<Unloaded> unload() const;
  // One batch transcription; `epoch` is cancel_epoch() read when the transcription was asked for.
  core::OneshotReceiver<RunReply> transcribe(std::vector<float> samples, RunOptions options,
                                             std::uint64_t epoch) const;
  core::OneshotReceiver<StreamBeginReply> stream_begin(RunOptions run, StreamOptions stream, StreamCancelFlag cancelled,
                                                       StreamUpdateCallback on_update, std::uint64_t id,
                                                       std::uint64_t epoch) const;
  // No reply: the result reaches the stream's callback.
  void stream_feed(std::uint64_t id, std::vector<float> samples) const;
  // `epoch` is the epoch the stream was begun with.
  core::OneshotReceiver<FinalizeReply> stream_finalize(std::uint64_t id, bool want_language,
                                                       std::uint64_t epoch) const;
  // Drops the stream with this id in the worker; the owner sets its cancel flag first.
  void stream_reset(std::uint64_t id) const;

  // Raises the cancel epoch and kills the worker of the request in flight, if any. Any thread.
  void cancel_in_flight() const;
  // Lets new workers use the GPU again after a GPU failure. Any thread.
  void clear_gpu_unavailable(std::string_view reason) const;

 private:
  core::Sender<SupervisorCommand> commands_;
  std::shared_ptr<SupervisorShared> shared_;
};

// The compute devices a worker last reported; with none cached and the GPU not marked
// unavailable, a short-lived worker is started to list them. Absent when they cannot be listed
// (logged "Could not start a transcription worker to list compute devices: {}"). Any thread.
std::optional<std::vector<DeviceInfo>> list_compute_devices(SupervisorShared& shared);

}  // namespace quorvel::engine_supervisor
