#include "engine_supervisor/supervisor/engine_supervisor.h"

#include <pthread.h>

#include <cstdlib>
#include <system_error>
#include <thread>

#include "engine_supervisor/process/worker_child.h"
#include "engine_supervisor/supervisor/supervisor_state.h"

namespace quorvel::engine_supervisor {

EngineSupervisor EngineSupervisor::start(SupervisorConfig config) {
  auto shared = std::make_shared<SupervisorShared>(std::move(config));
  auto [commands, receiver] = core::unbounded_channel<SupervisorCommand>();
  try {
    std::thread([receiver = std::move(receiver), state = SupervisorState(shared)]() mutable {
      // The OS name is limited to 15 bytes; logs say "transcribe-engine".
      ::pthread_setname_np(::pthread_self(), "transcribe-eng");
      run_engine_supervisor(state, receiver);
    }).detach();
  } catch (const std::system_error&) {
    kSupervisorLog.error("failed to start the transcription engine thread");
    std::abort();
  }
  return EngineSupervisor(std::move(commands), std::move(shared));
}

std::optional<LoadedInfo> EngineSupervisor::loaded_model() const { return *shared_->loaded_model.lock(); }

core::OneshotReceiver<LoadReply> EngineSupervisor::load(ModelSpec model) const {
  auto [reply, received] = core::oneshot<LoadReply>();
  commands_.send(SupervisorCommand{SupervisorCommand::Load{std::move(reply), std::move(model)}});
  return std::move(received);
}

core::OneshotReceiver<Unloaded> EngineSupervisor::unload() const {
  auto [reply, received] = core::oneshot<Unloaded>();
  {
    auto published = shared_->loaded_model.lock();
    shared_->unload_requests.fetch_add(1);
    *published = std::nullopt;
    commands_.send(SupervisorCommand{SupervisorCommand::Unload{std::move(reply)}});
  }
  return std::move(received);
}

core::OneshotReceiver<RunReply> EngineSupervisor::transcribe(std::vector<float> samples, RunOptions options,
                                                             std::uint64_t epoch) const {
  auto [reply, received] = core::oneshot<RunReply>();
  commands_.send(SupervisorCommand{SupervisorCommand::Run{std::move(reply), std::move(samples), std::move(options), epoch}});
  return std::move(received);
}

core::OneshotReceiver<StreamBeginReply> EngineSupervisor::stream_begin(RunOptions run, StreamOptions stream,
                                                                       StreamCancelFlag cancelled,
                                                                       StreamUpdateCallback on_update,
                                                                       std::uint64_t id, std::uint64_t epoch) const {
  auto [reply, received] = core::oneshot<StreamBeginReply>();
  commands_.send(SupervisorCommand{SupervisorCommand::StreamBegin{std::move(reply), std::move(run), std::move(stream),
                                                                  std::move(cancelled), std::move(on_update), id,
                                                                  epoch}});
  return std::move(received);
}

void EngineSupervisor::stream_feed(std::uint64_t id, std::vector<float> samples) const {
  commands_.send(SupervisorCommand{SupervisorCommand::Feed{id, std::move(samples)}});
}

core::OneshotReceiver<FinalizeReply> EngineSupervisor::stream_finalize(std::uint64_t id, bool want_language,
                                                                       std::uint64_t epoch) const {
  auto [reply, received] = core::oneshot<FinalizeReply>();
  commands_.send(SupervisorCommand{SupervisorCommand::Finalize{std::move(reply), id, want_language, epoch}});
  return std::move(received);
}

void EngineSupervisor::stream_reset(std::uint64_t id) const {
  commands_.send(SupervisorCommand{SupervisorCommand::StreamEnd{id}});
}

void EngineSupervisor::cancel_in_flight() const {
  shared_->cancel_epoch.fetch_add(1);
  std::optional<InFlightRequest> request;
  {
    auto in_flight = shared_->in_flight.lock();
    request.swap(*in_flight);
  }
  if (!request) return;
  kSupervisorLog.info("Cancelling the {} by stopping its worker (pid {})", request->op, request->child->pid());
  request->child->kill();
}

void EngineSupervisor::clear_gpu_unavailable(std::string_view reason) const {
  if (shared_->gpu_unavailable.exchange(false)) {
    kSupervisorLog.info("Transcription GPU no longer marked unavailable: {}", reason);
  }
}

}  // namespace quorvel::engine_supervisor
