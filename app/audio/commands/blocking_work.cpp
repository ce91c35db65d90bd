#include "audio/commands/blocking_work.h"

#include <fmt/format.h>

#include <optional>
#include <string>

#include "core/command_registry.h"
#include "core/runtime.h"

namespace quorvel::audio::commands {
namespace {

struct Outcome {
  core::json::Json value;
  std::optional<std::string> failure;
};

}  // namespace

core::Task<core::json::Json> run_blocking(core::AppHandle app, std::function<core::json::Json()> work) {
  auto handle = app.runtime().spawn_blocking([work = std::move(work)]() -> Outcome {
    try {
      return {work(), std::nullopt};
    } catch (const core::CommandFailure& failure) {
      return {nullptr, std::string(failure.what())};
    }
  });
  std::optional<Outcome> outcome;
  std::optional<std::string> join_failure;
  try {
    outcome = co_await handle.join();
  } catch (const core::JoinError& error) {
    join_failure = error.what();
  }
  if (join_failure) throw core::CommandFailure(fmt::format("audio task join failed: {}", *join_failure));
  if (outcome->failure) throw core::CommandFailure(*outcome->failure);
  co_return std::move(outcome->value);
}

}  // namespace quorvel::audio::commands
