#pragma once

// What the supervisor thread owns, and the steps its commands are made of. Everything here runs
// on the supervisor thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel.h"
#include "core/log.h"
#include "engine_supervisor/process/worker_error.h"
#include "engine_supervisor/process/worker_process.h"
#include "engine_supervisor/protocol/request.h"
#include "engine_supervisor/supervisor/supervisor_command.h"
#include "engine_supervisor/supervisor/supervisor_shared.h"
#include "engine_supervisor/supervisor_log.h"

namespace quorvel::engine_supervisor {

inline constexpr const char* kNoModel = "no transcription model is loaded";

struct ActiveStream {
  StreamCancelFlag cancelled;
  StreamUpdateCallback on_update;
  std::uint64_t id = 0;
  std::uint64_t epoch = 0;
  std::int64_t pending_ms = 0;
};

struct SupervisorState {
  explicit SupervisorState(std::shared_ptr<SupervisorShared> shared_state) : shared(std::move(shared_state)) {}

  std::optional<WorkerProcess> worker;
  std::optional<ModelSpec> model;
  std::shared_ptr<SupervisorShared> shared;
  std::optional<ActiveStream> stream;
  std::uint64_t unloads_handled = 0;
};

// Serves commands until every sender is gone, then stops the worker.
void run_engine_supervisor(SupervisorState& state, core::Receiver<SupervisorCommand>& commands);

// The cancelled side for Cancelled, the display text for every other failure.
SupervisorError worker_error_text(const WorkerError& error);
// "unexpected transcription worker response: {}" with the reply's redacted debug form.
std::string unexpected_reply_text(const Response& response);

// Worker life (load, replacement, failures).
void stop_worker_process(SupervisorState& state);
std::optional<std::string> ensure_worker(SupervisorState& state);
core::Result<LoadedInfo, SupervisorError> spawn_engine_worker(SupervisorState& state);
core::Result<WorkerProcess, WorkerError> load_model_in_new_worker(SupervisorShared& shared, const ModelSpec& spec);
bool handle_worker_failure(SupervisorState& state, std::string_view op, const WorkerError& error);

// Requests under deadlines.
// The GPU budget while the worker's model runs on a GPU, the CPU budget otherwise.
const ResponseBudget& budget_for(const SupervisorState& state);
core::Result<ResponseFrame, WorkerError> run_batch_in_worker(SupervisorState& state, const Request& request,
                                                      std::span<const float> samples,
                                                      std::chrono::nanoseconds deadline, std::uint64_t epoch);
void reset_worker_stream(SupervisorState& state);

void handle_run(SupervisorState& state, SupervisorCommand::Run command);
void handle_stream_begin(SupervisorState& state, SupervisorCommand::StreamBegin command);
void handle_feed(SupervisorState& state, SupervisorCommand::Feed command);
void handle_finalize(SupervisorState& state, SupervisorCommand::Finalize command);
void handle_stream_end(SupervisorState& state, const SupervisorCommand::StreamEnd& command);

}  // namespace quorvel::engine_supervisor
