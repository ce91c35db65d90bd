#pragma once

// Runs a desktop operation on the main thread and waits for its outcome; inline when already
// there. `R` is a Status or a Result, whose failure reports a main loop that no longer runs.

#include <future>
#include <memory>
#include <utility>

#include "core/main_loop.h"

namespace quorvel::desktop {

inline constexpr const char* kMainLoopGone = "the main loop is not running";

template <typename R, typename F>
R on_main_thread(core::MainLoop& loop, F fn) {
  if (loop.is_main_thread()) return fn();
  auto task = std::make_shared<std::packaged_task<R()>>(std::move(fn));
  auto outcome = task->get_future();
  if (!loop.post([task] { (*task)(); })) return R::failure(kMainLoopGone);
  try {
    return outcome.get();
  } catch (const std::future_error&) {
    return R::failure(kMainLoopGone);
  }
}

}  // namespace quorvel::desktop
