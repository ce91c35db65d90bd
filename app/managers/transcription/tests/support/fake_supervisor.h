#pragma once

// A supervisor thread of the test's own: it serves the commands of a real EngineSupervisor
// handle with scripted replies and records what it was asked.

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.h"
#include "engine_supervisor/supervisor/engine_supervisor.h"

namespace quorvel::managers::transcription::testing {

namespace es = engine_supervisor;

class FakeSupervisor {
 public:
  // Received commands, by kind: "Load", "Unload", "Run", "StreamBegin", "Feed", "Finalize",
  // "Reset".
  struct Received {
    std::string kind;
    std::optional<es::ModelSpec> model;
    std::vector<float> samples;
    std::optional<es::RunOptions> options;
    std::uint64_t epoch = 0;
    std::uint64_t stream_id = 0;
    std::optional<es::StreamOptions> stream_options{};
    bool want_language = false;
    // Of a stream begin: whether its cancel flag was set when the reset came.
    bool cancelled_at_reset = false;
  };

  FakeSupervisor();
  ~FakeSupervisor();

  // The handle the manager gets; only one is taken.
  es::EngineSupervisor handle();
  const std::shared_ptr<es::SupervisorShared>& shared() const { return shared_; }

  // Reply to the next loads; default: the loaded_info() below, published as the worker's model.
  std::function<es::LoadReply(const es::ModelSpec&)> on_load;
  // Reply to runs; default: a transcript with the text "hello world".
  std::function<es::RunReply(const Received&)> on_run;
  es::LoadedInfo loaded_info;
  // Reply to stream begins; default: started.
  std::function<es::StreamBeginReply(const Received&)> on_stream_begin;
  // The update passed to the stream's callback after a feed; default: none.
  std::function<std::optional<es::StreamEvent>(const Received&)> on_feed;
  // Reply to finalizes; default: a final text "hello world".
  std::function<es::FinalizeReply(const Received&)> on_finalize;

  // While held, unloads are received but not acknowledged.
  void hold_unloads();
  void release_unloads();

  std::vector<Received> received() const;
  std::vector<std::string> kinds() const;
  // Blocks until `count` commands have been received.
  void wait_for_commands(std::size_t count) const;
  // Ends the thread without answering what is queued; later requests find a closed channel.
  void stop();

 private:
  void serve();
  void record(Received received);

  std::shared_ptr<es::SupervisorShared> shared_ = std::make_shared<es::SupervisorShared>();
  std::optional<core::Sender<es::SupervisorCommand>> sender_;
  // Kept to tell the thread to end.
  std::optional<core::Sender<es::SupervisorCommand>> control_;
  std::optional<core::Receiver<es::SupervisorCommand>> receiver_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Received> received_;
  bool unloads_held_ = false;
  es::StreamCancelFlag stream_cancelled_;
  es::StreamUpdateCallback stream_callback_;
  std::thread thread_;
};

}  // namespace quorvel::managers::transcription::testing
