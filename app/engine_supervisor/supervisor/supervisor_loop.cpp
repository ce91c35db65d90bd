// The supervisor thread's loop: one command at a time, in arrival order.

#include <type_traits>

#include "engine_supervisor/supervisor/supervisor_state.h"

namespace quorvel::engine_supervisor {

void run_engine_supervisor(SupervisorState& state, core::Receiver<SupervisorCommand>& commands) {
  while (auto command = commands.recv_blocking()) {
    std::visit(
        [&](auto& c) {
          using C = std::decay_t<decltype(c)>;
          if constexpr (std::is_same_v<C, SupervisorCommand::Load>) {
            stop_worker_process(state);
            state.model = std::move(c.model);
            auto result = spawn_engine_worker(state);
            if (!result) state.model.reset();
            std::move(c.reply).send(std::move(result));
          } else if constexpr (std::is_same_v<C, SupervisorCommand::Unload>) {
            stop_worker_process(state);
            ++state.unloads_handled;
            std::move(c.reply).send(Unloaded{});
          } else if constexpr (std::is_same_v<C, SupervisorCommand::Run>) {
            handle_run(state, std::move(c));
          } else if constexpr (std::is_same_v<C, SupervisorCommand::StreamBegin>) {
            handle_stream_begin(state, std::move(c));
          } else if constexpr (std::is_same_v<C, SupervisorCommand::Feed>) {
            handle_feed(state, std::move(c));
          } else if constexpr (std::is_same_v<C, SupervisorCommand::Finalize>) {
            handle_finalize(state, std::move(c));
          } else {
            handle_stream_end(state, c);
          }
        },
        command->value);
  }
  stop_worker_process(state);
}

}  // namespace quorvel::engine_supervisor
