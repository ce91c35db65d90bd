#include "core/blocking_job.h"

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

Task<json::Json> run_blocking(AppHandle app, std::function<json::Json()> work, std::string join_failure) {
  auto handle = app.runtime().spawn_blocking([work = std::move(work)]() -> Outcome {
    try {
      return {work(), std::nullopt};
    } catch (const CommandFailure& failure) {
      return {nullptr, std::string(failure.what())};
    }
  });
  std::optional<Outcome> outcome;
  std::optional<std::string> joined_failure;
  try {
    outcome = co_await handle.join();
  } catch (const JoinError& error) {
    joined_failure = error.what();
  }
  if (joined_failure) throw CommandFailure(join_failure + *joined_failure);
  if (outcome->failure) throw CommandFailure(*outcome->failure);
  co_return std::move(outcome->value);
}

}  // namespace quorvel::core
