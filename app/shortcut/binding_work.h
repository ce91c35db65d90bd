#pragma once

// The pages' binding commands (the start-up of the back ends, a change, the reset, the free
// combination, the back-end switch, suspend and resume) run their work on the blocking pool, off
// the thread that serves the windows: the desktop portal may hold a binding until the user
// answers its dialog. One piece of binding work runs at a time, each waiting for the turn of
// those that reached it first (commands sent together, without waiting for the answer of the
// first, may take their turns in either order); a command answers once its work is done, so a
// change is reported only after the back end has taken or refused it.
//
//   registry.add_async("reset_binding", [](Invocation call) {
//     std::string id = call.decode_arg("id", json::read_string);
//     return run_binding_work(call, [app = call.app, id] { return to_json(reset_binding(app, id)); });
//   });

#include <functional>

#include "core/command_registry.h"
#include "core/json_value.h"
#include "core/task.h"

namespace quorvel::shortcut {

// Needs managed ShortcutServices (the command fails with the missing-state text otherwise). A
// CommandFailure thrown by `work` fails the command with its text.
core::Task<core::json::Json> run_binding_work(const core::Invocation& call, std::function<core::json::Json()> work);

}  // namespace quorvel::shortcut
