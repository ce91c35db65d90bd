#pragma once

// Finds the key that types "v" in the user's current layout, on the main thread where the layout
// is looked up, waiting a bounded time; any failure falls back to the US layout's V key.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "core/clock.h"

namespace quorvel::input {

// The key code, or why it could not be found. Runs on the main thread.
using LayoutKeycodeLookup = std::function<std::variant<std::uint32_t, std::string>()>;

struct MainThreadAccess {
  std::function<bool()> is_main_thread;
  // Queues a job on the main thread; false when the main thread no longer runs jobs.
  std::function<bool(std::function<void()>)> post;
};

struct PasteKeycodeOptions {
  std::shared_ptr<core::Clock> clock = core::Clock::system();
  std::chrono::milliseconds main_thread_wait{300};
};

// The layout's V key, or `fallback` after the warning "Could not resolve Ctrl+V for the active
// keyboard layout ({}); using the US V key code {}".
std::uint32_t resolve_paste_keycode(const LayoutKeycodeLookup& lookup, const MainThreadAccess& main_thread,
                                    std::uint32_t fallback, const PasteKeycodeOptions& options = {});

}  // namespace quorvel::input
