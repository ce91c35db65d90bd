#pragma once

// A command's work run on the application's blocking pool, so that neither the main thread nor
// the runtime waits for it.
//
//   registry.add_async("open_log_dir", [](Invocation call) {
//     return core::run_blocking(call.app, [] { open(); return json::Json(nullptr); }, "open failed: ");
//   });

#include <functional>
#include <string>

#include "core/app_handle.h"
#include "core/json_value.h"
#include "core/task.h"

namespace quorvel::core {

// Answers `work`'s result. A CommandFailure it throws fails the command with its text; work that
// cannot be joined fails it with `join_failure` followed by the reason.
Task<json::Json> run_blocking(AppHandle app, std::function<json::Json()> work, std::string join_failure);

}  // namespace quorvel::core
