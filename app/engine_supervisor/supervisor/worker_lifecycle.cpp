// Starting, replacing and dropping the supervisor's worker, with the fallback to a CPU-only
// worker after a GPU failure.

#include <chrono>

#include <fmt/format.h>

#include "engine_supervisor/process/redacted_response.h"
#include "engine_supervisor/protocol/request_frame.h"
#include "engine_supervisor/supervisor/supervisor_state.h"

namespace quorvel::engine_supervisor {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

bool bound_to_index(const ModelSpec& spec) { return std::holds_alternative<DeviceSelector::Index>(spec.device.value); }

ModelSpec cpu_only_spec(const ModelSpec& spec) {
  return {spec.path, DeviceSelector{DeviceSelector::Auto{}}, BackendPreference::Cpu};
}

std::int64_t whole_ms_since(steady_clock::time_point start) {
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(steady_clock::now() - start).count());
}

}  // namespace

SupervisorError worker_error_text(const WorkerError& error) {
  if (error.kind == WorkerError::Kind::Cancelled) return SupervisorError::cancelled();
  return SupervisorError::failure(error.text());
}

std::string unexpected_reply_text(const Response& response) {
  return "unexpected transcription worker response: " + redacted_debug_text(response);
}

void stop_worker_process(SupervisorState& state) {
  state.stream.reset();
  if (auto worker = std::move(state.worker)) {
    state.worker.reset();
    const auto pid = worker->pid();
    const auto start = steady_clock::now();
    worker->shutdown();
    kSupervisorLog.debug("Transcription worker (pid {}) stopped in {}ms", pid, whole_ms_since(start));
  }
  state.model.reset();
  *state.shared->loaded_model.lock() = std::nullopt;
}

std::optional<std::string> ensure_worker(SupervisorState& state) {
  if (state.worker) return std::nullopt;
  if (!state.model) return std::string(kNoModel);
  kSupervisorLog.info("Starting a fresh transcription worker for the loaded model");
  auto loaded = spawn_engine_worker(state);
  if (loaded) return std::nullopt;
  state.model.reset();
  *state.shared->loaded_model.lock() = std::nullopt;
  return loaded.error().text();
}

core::Result<LoadedInfo, SupervisorError> spawn_engine_worker(SupervisorState& state) {
  if (!state.model) return SupervisorError::failure(kNoModel);
  SupervisorShared& shared = *state.shared;
  ModelSpec spec = *state.model;
  const auto start = steady_clock::now();

  const bool may_use_gpu = spec.backend != BackendPreference::Cpu && !bound_to_index(spec);
  if (may_use_gpu && shared.gpu_unavailable.load(std::memory_order_acquire)) {
    kSupervisorLog.info("Loading the transcription model on CPU: the GPU failed earlier");
    spec = cpu_only_spec(spec);
  }

  auto first = load_model_in_new_worker(shared, spec);
  std::optional<core::Result<WorkerProcess, WorkerError>> retry;
  if (!first) {
    const WorkerError& error = first.error();
    if (!error.may_be_gpu_failure() || spec.backend == BackendPreference::Cpu || bound_to_index(spec)) {
      return worker_error_text(error);
    }
    mark_gpu_unavailable(shared, fmt::format("a worker for '{}' with GPU backends {}", spec.path.string(), error.text()));
    kSupervisorLog.warn("Retrying in a CPU-only worker");
    retry.emplace(load_model_in_new_worker(shared, cpu_only_spec(spec)));
    if (!*retry) return worker_error_text(retry->error());
  }

  WorkerProcess& worker = first ? first.value() : retry->value();
  kSupervisorLog.debug("Worker (pid {}) spawned and loaded the model in {}ms", worker.pid(), whole_ms_since(start));
  LoadedInfo info = *worker.loaded;
  {
    auto published = shared.loaded_model.lock();
    if (shared.unload_requests.load() == state.unloads_handled) *published = info;
  }
  if (state.worker) state.worker->shutdown();
  state.worker.reset();
  state.worker.emplace(std::move(worker));
  return info;
}

core::Result<WorkerProcess, WorkerError> load_model_in_new_worker(SupervisorShared& shared, const ModelSpec& spec) {
  const bool cpu_only = spec.backend == BackendPreference::Cpu;
  auto spawned = spawn_worker_process(shared, cpu_only, !cpu_only);
  if (!spawned) return spawned.error();
  WorkerProcess& worker = spawned.value();

  auto frame = encode_request_frame(Request{Request::Load{spec.path, spec.backend, spec.device}});
  if (!frame) {
    worker.shutdown();
    return WorkerError::failed(frame.error());
  }
  if (!worker.send_frame(std::move(frame).value())) {
    auto death = report_worker_death(worker);
    worker.shutdown();
    return death;
  }
  auto reply = recv_worker_response(worker, RequestKind::Load, shared.config.load_timeout);
  if (!reply) {
    worker.shutdown();
    return reply.error();
  }
  auto* loaded = std::get_if<LoadedInfo>(&reply.value().response.value);
  if (loaded == nullptr) {
    worker.shutdown();
    return WorkerError::failed(unexpected_reply_text(reply.value().response));
  }
  worker.loaded = std::move(*loaded);
  return std::move(spawned).value();
}

bool handle_worker_failure(SupervisorState& state, std::string_view op, const WorkerError& error) {
  if (!state.worker) return false;
  std::optional<LoadedInfo> loaded = state.worker->loaded;
  state.worker->shutdown();
  state.worker.reset();
  if (!loaded || !loaded->on_gpu) return false;
  if (state.model && bound_to_index(*state.model)) return true;
  mark_gpu_unavailable(*state.shared,
                       fmt::format("{} during {} on GPU '{}' ({})", error.text(), op, loaded->device, loaded->backend));
  return true;
}

}  // namespace quorvel::engine_supervisor
