#pragma once

#include "core/app_handle.h"
#include "core/clock.h"

namespace quorvel::shell::desktop_app {

// How long after the desktop start the start-up's freed heap is handed back.
inline constexpr core::Clock::duration kStartupSettleTime = std::chrono::seconds(2);

// `settle` after the call, on a thread of its own, returns the heap pages the start-up freed to
// the system (malloc_trim): the arenas of the start-up's threads would keep them for the whole run.
void trim_heap_after_startup(const core::AppHandle& app, core::Clock::duration settle = kStartupSettleTime);

}  // namespace quorvel::shell::desktop_app
