// Requests that can be cancelled from another thread, and the batch transcription with its one
// retry in a fresh worker.

#include <cassert>

#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/supervisor/response_budget.h"
#include "engine_supervisor/supervisor/supervisor_state.h"

namespace quorvel::engine_supervisor {

namespace {

RequestKind kind_of(const Request& request) { return static_cast<RequestKind>(request.value.index()); }

bool bound_to_index(const SupervisorState& state) {
  return state.model && std::holds_alternative<DeviceSelector::Index>(state.model->device.value);
}

// One attempt: epoch check, a worker, a deadline for it, the exchange.
core::Result<ResponseFrame, WorkerError> attempt_run(SupervisorState& state, const Request& request,
                                              std::span<const float> samples, std::uint64_t epoch,
                                              std::optional<SupervisorError>& refusal) {
  if (state.shared->cancel_epoch.load() != epoch) {
    refusal = SupervisorError::cancelled();
    return WorkerError::cancelled();
  }
  if (auto error = ensure_worker(state)) {
    refusal = SupervisorError::failure(std::move(*error));
    return WorkerError::failed(refusal->text());
  }
  const auto deadline = run_deadline(budget_for(state), samples.size());
  return run_batch_in_worker(state, request, samples, deadline, epoch);
}

RunReply reply_of(core::Result<ResponseFrame, WorkerError>& result) {
  if (!result) return worker_error_text(result.error());
  auto& response = result.value().response;
  if (auto* transcript = std::get_if<Transcript>(&response.value)) return std::move(*transcript);
  if (auto* partial = std::get_if<Response::Partial>(&response.value)) {
    return SupervisorError::stopped_early(std::move(*partial));
  }
  return SupervisorError::failure(unexpected_reply_text(response));
}

}  // namespace

const ResponseBudget& budget_for(const SupervisorState& state) {
  const bool gpu = state.worker && state.worker->loaded && state.worker->loaded->on_gpu;
  return gpu ? state.shared->config.gpu_budget : state.shared->config.cpu_budget;
}

core::Result<ResponseFrame, WorkerError> run_batch_in_worker(SupervisorState& state, const Request& request,
                                                      std::span<const float> samples,
                                                      std::chrono::nanoseconds deadline, std::uint64_t epoch) {
  assert(state.worker);
  SupervisorShared& shared = *state.shared;
  auto frame = encode_request_frame(request, samples);
  if (!frame) return WorkerError::failed(frame.error());
  const RequestKind kind = kind_of(request);
  {
    auto in_flight = shared.in_flight.lock();
    if (shared.cancel_epoch.load() != epoch) return WorkerError::cancelled();
    *in_flight = InFlightRequest{operation_name(kind), state.worker->child()};
  }

  auto result = state.worker->send_frame(std::move(frame).value())
                    ? recv_worker_response(*state.worker, kind, deadline)
                    : core::Result<ResponseFrame, WorkerError>(report_worker_death(*state.worker));

  bool still_recorded = false;
  {
    auto in_flight = shared.in_flight.lock();
    still_recorded = in_flight->has_value();
    in_flight->reset();
  }
  if (still_recorded) {
    if (shared.cancel_epoch.load() == epoch) return result;
    if (result || !result.error().crashed_or_timed_out()) return WorkerError::cancelled();
  }
  // Killed or failed under a cancellation.
  state.worker->shutdown();
  state.worker.reset();
  return WorkerError::cancelled();
}

void reset_worker_stream(SupervisorState& state) {
  if (!state.worker) return;
  auto frame = encode_request_frame(Request{Request::StreamReset{}});
  std::optional<WorkerError> failure;
  if (!frame) {
    failure = WorkerError::failed(frame.error());
  } else if (!state.worker->send_frame(std::move(frame).value())) {
    failure = report_worker_death(*state.worker);
  } else {
    auto reply = recv_worker_response(*state.worker, RequestKind::StreamReset, state.shared->config.stream_control_timeout);
    if (!reply) failure = reply.error();
  }
  if (!failure) return;
  if (failure->kind == WorkerError::Kind::Failed) {
    kSupervisorLog.debug("Stream reset: {}", failure->text());
  } else {
    handle_worker_failure(state, "stream reset", *failure);
  }
}

void handle_run(SupervisorState& state, SupervisorCommand::Run command) {
  if (state.stream) {
    state.stream.reset();
    reset_worker_stream(state);
  }
  const Request request{Request::Run{command.options}};
  std::optional<SupervisorError> refusal;
  auto result = attempt_run(state, request, command.samples, command.epoch, refusal);
  if (refusal) {
    std::move(command.reply).send(std::move(*refusal));
    return;
  }
  if (result || !result.error().crashed_or_timed_out()) {
    std::move(command.reply).send(reply_of(result));
    return;
  }

  const WorkerError error = result.error();
  const bool gpu = handle_worker_failure(state, "transcription", error);
  const bool index = bound_to_index(state);
  const bool retry = !index && (error.kind == WorkerError::Kind::Crashed || gpu);
  if (!retry) {
    std::move(command.reply).send(worker_error_text(error));
    return;
  }
  kSupervisorLog.warn("Retrying the transcription in a fresh worker");
  auto second = attempt_run(state, request, command.samples, command.epoch, refusal);
  if (refusal) {
    std::move(command.reply).send(std::move(*refusal));
    return;
  }
  if (!second && second.error().crashed_or_timed_out()) handle_worker_failure(state, "transcription", second.error());
  std::move(command.reply).send(reply_of(second));
}

}  // namespace quorvel::engine_supervisor
