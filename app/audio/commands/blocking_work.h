#pragma once
#include <functional>

#include "core/app_handle.h"
#include "core/json_value.h"
#include "core/task.h"

namespace quorvel::audio::commands {

// Runs `work` on the application's blocking pool and answers its result. A core::CommandFailure
// it throws fails the command with its text; work that cannot be joined fails it with
// "audio task join failed: <reason>".
core::Task<core::json::Json> run_blocking(core::AppHandle app, std::function<core::json::Json()> work);

}  // namespace quorvel::audio::commands
