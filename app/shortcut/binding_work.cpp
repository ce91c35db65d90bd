#include "shortcut/binding_work.h"

#include <memory>
#include <utility>

#include "core/async_mutex.h"
#include "core/blocking_command.h"
#include "core/runtime.h"
#include "shortcut/shortcut_services.h"

namespace quorvel::shortcut {

namespace {

core::Task<core::json::Json> in_turn(core::AppHandle app, std::shared_ptr<core::AsyncMutex> turn,
                                     std::function<core::json::Json()> work) {
  auto held = co_await turn->lock();
  core::Task<core::json::Json> pending = core::run_blocking_command(app, std::move(work), "shortcut work failed: ");
  core::json::Json value = co_await std::move(pending);
  co_return value;
}

}  // namespace

core::Task<core::json::Json> run_binding_work(const core::Invocation& call, std::function<core::json::Json()> work) {
  const auto services = call.state<ShortcutServices>("shortcutServices");
  return in_turn(call.app, services->binding_turn, std::move(work));
}

}  // namespace quorvel::shortcut
