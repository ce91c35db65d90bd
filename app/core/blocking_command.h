#pragma once

// A command's work run on the application's blocking pool, off the thread that dispatched it.
//
//   registry.add_async("get_status", [](Invocation call) {
//     return run_blocking_command(call.app, [app = call.app] { return status(app); }, "status failed: ");
//   });

#include <functional>
#include <string>

#include "core/app_handle.h"
#include "core/json_value.h"
#include "core/task.h"

namespace quorvel::core {

// Answers the result of `work`. A CommandFailure it throws fails the command with its text; work
// that cannot be joined fails it with `join_failure` followed by the reason.
Task<json::Json> run_blocking_command(AppHandle app, std::function<json::Json()> work, std::string join_failure);

}  // namespace quorvel::core
