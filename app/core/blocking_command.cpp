#include "core/blocking_command.h"

#include <optional>

#include "core/command_registry.h"
#include "core/runtime.h"

namespace quorvel::core {

namespace {

struct Outcome {
  json::Json value;
  std::optional<std::string> failure;
};

}  // namespace

Task<json::Json> run_blocking_command(AppHandle app, std::function<json::Json()> work, std::string join_failure) {
  auto handle = app.runtime().spawn_blocking([work = std::move(work)]() -> Outcome {
    try {
      return {work(), std::nullopt};
    } catch (const CommandFailure& failure) {
      return {nullptr, std::string(failure.what())};
    }
  });
  std::optional<Outcome> outcome;
  std::optional<std::string> join_failed;
  try {
    outcome = co_await handle.join();
  } catch (const JoinError& error) {
    join_failed = error.what();
  }
  if (join_failed) throw CommandFailure(join_failure + *join_failed);
  if (outcome->failure) throw CommandFailure(*outcome->failure);
  co_return std::move(outcome->value);
}

}  // namespace quorvel::core
