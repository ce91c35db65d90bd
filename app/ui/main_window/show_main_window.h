#pragma once

// Brings the window `main` to the front: un-minimised, shown, focused, and the application back
// in task bars. Any thread; every failing step is logged and the next one still runs.

#include "core/app_handle.h"

namespace quorvel::ui::main_window {

inline constexpr const char* kMainLabel = "main";

void show_main_window(const core::AppHandle& app);

}  // namespace quorvel::ui::main_window
