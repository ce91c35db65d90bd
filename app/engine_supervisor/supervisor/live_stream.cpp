// The live stream: begun, fed and finalized in the worker, its results handed to the owner's
// callback on this thread.

#include <chrono>

#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/supervisor/response_budget.h"
#include "engine_supervisor/supervisor/supervisor_state.h"

namespace quorvel::engine_supervisor {

namespace {

using std::chrono::steady_clock;

std::chrono::nanoseconds elapsed_since(steady_clock::time_point start) {
  return std::max(std::chrono::nanoseconds(0), std::chrono::nanoseconds(steady_clock::now() - start));
}

void deliver(const ActiveStream& stream, const StreamEvent& event) {
  try {
    if (stream.on_update) stream.on_update(event);
  } catch (...) {
    kSupervisorLog.error("Live transcription callback panicked");
  }
}

}  // namespace

void handle_stream_begin(SupervisorState& state, SupervisorCommand::StreamBegin command) {
  if (state.stream) {
    state.stream.reset();
    reset_worker_stream(state);
  }
  if (state.shared->cancel_epoch.load() != command.epoch) {
    std::move(command.reply).send(SupervisorError::cancelled());
    return;
  }
  if (auto error = ensure_worker(state)) {
    std::move(command.reply).send(SupervisorError::failure(std::move(*error)));
    return;
  }
  auto frame = encode_request_frame(Request{Request::StreamBegin{command.run, command.stream}});
  std::optional<WorkerError> failure;
  std::optional<Response> answer;
  if (!frame) {
    failure = WorkerError::failed(frame.error());
  } else if (!state.worker->send_frame(std::move(frame).value())) {
    failure = report_worker_death(*state.worker);
  } else {
    auto reply =
        recv_worker_response(*state.worker, RequestKind::StreamBegin, state.shared->config.stream_control_timeout);
    if (reply) {
      answer = std::move(reply.value().response);
    } else {
      failure = reply.error();
    }
  }
  if (failure) {
    if (failure->crashed_or_timed_out()) handle_worker_failure(state, "stream start", *failure);
    std::move(command.reply).send(worker_error_text(*failure));
    return;
  }
  if (!std::holds_alternative<Response::Ok>(answer->value)) {
    std::move(command.reply).send(SupervisorError::failure(unexpected_reply_text(*answer)));
    return;
  }
  state.stream = ActiveStream{std::move(command.cancelled), std::move(command.on_update), command.id, command.epoch, 0};
  std::move(command.reply).send(StreamStarted{});
}

void handle_feed(SupervisorState& state, SupervisorCommand::Feed command) {
  // An empty chunk never reaches the engine, whose stream would count it as a failure.
  if (command.samples.empty() || !state.stream || state.stream->id != command.id) return;
  if (state.stream->cancelled && state.stream->cancelled->load(std::memory_order_acquire)) return;
  if (state.shared->cancel_epoch.load() != state.stream->epoch || !state.worker) return;

  const auto deadline = feed_deadline(budget_for(state), command.samples.size(), state.stream->pending_ms);
  const auto start = steady_clock::now();
  auto result = run_batch_in_worker(state, Request{Request::Feed{}}, command.samples, deadline, state.stream->epoch);
  if (result) {
    auto& response = result.value().response;
    if (auto* fed = std::get_if<Response::Fed>(&response.value)) {
      state.stream->pending_ms = pending_ms_after(fed->update);
      deliver(*state.stream, StreamEvent{std::move(fed->text), elapsed_since(start), fed->update});
    } else {
      kSupervisorLog.warn("Stream feed failed: {}", unexpected_reply_text(response));
    }
    return;
  }
  const WorkerError& error = result.error();
  if (error.kind == WorkerError::Kind::Failed) {
    kSupervisorLog.warn("Stream feed failed: {}", error.text());
  } else if (error.crashed_or_timed_out()) {
    state.stream.reset();
    handle_worker_failure(state, "stream feed", error);
  }
}

void handle_finalize(SupervisorState& state, SupervisorCommand::Finalize command) {
  const bool ours = state.stream && state.stream->id == command.id;
  if (state.shared->cancel_epoch.load() != command.epoch) {
    if (ours) {
      state.stream.reset();
      reset_worker_stream(state);
    }
    std::move(command.reply).send(FinalizeReply{FinalizeReply::Cancelled{}});
    return;
  }
  if (!ours) {
    std::move(command.reply).send(FinalizeReply{FinalizeReply::NoResult{}});
    return;
  }
  const ActiveStream stream = std::move(*state.stream);
  state.stream.reset();
  if (!state.worker) {
    std::move(command.reply).send(FinalizeReply{FinalizeReply::NoResult{}});
    return;
  }
  const auto deadline = finalize_deadline(budget_for(state), stream.pending_ms);
  const auto start = steady_clock::now();
  auto result = run_batch_in_worker(state, Request{Request::Finalize{command.want_language}}, {}, deadline,
                                    command.epoch);
  if (result) {
    auto& response = result.value().response;
    if (auto* finalized = std::get_if<Response::Finalized>(&response.value)) {
      std::move(command.reply)
          .send(FinalizeReply{StreamFinal{finalized->update, std::move(finalized->text),
                                          std::move(finalized->language), elapsed_since(start)}});
      return;
    }
    kSupervisorLog.error("Stream finalize failed: {}", unexpected_reply_text(response));
    std::move(command.reply).send(FinalizeReply{FinalizeReply::NoResult{}});
    return;
  }
  const WorkerError& error = result.error();
  if (error.kind == WorkerError::Kind::Cancelled) {
    reset_worker_stream(state);
    std::move(command.reply).send(FinalizeReply{FinalizeReply::Cancelled{}});
    return;
  }
  if (error.crashed_or_timed_out()) {
    handle_worker_failure(state, "stream finalize", error);
  } else {
    kSupervisorLog.error("Stream finalize failed: {}", error.text());
  }
  std::move(command.reply).send(FinalizeReply{FinalizeReply::NoResult{}});
}

void handle_stream_end(SupervisorState& state, const SupervisorCommand::StreamEnd& command) {
  if (!state.stream || state.stream->id != command.id) return;
  state.stream.reset();
  reset_worker_stream(state);
}

}  // namespace quorvel::engine_supervisor
