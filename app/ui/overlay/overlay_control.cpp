#include "ui/overlay/overlay_control.h"

#include <thread>

#include "core/clock.h"
#include "desktop/desktop.h"

namespace quorvel::ui::overlay {

TimerLauncher detached_timer_thread() {
  return [](const core::AppHandle& app, core::Clock::duration delay, std::function<void()> fire) {
    std::thread([clock = app.clock_ptr(), delay, fire = std::move(fire)] {
      clock->sleep_for(delay);
      fire();
    }).detach();
  };
}

void OverlayControl::set_dictation_state(std::optional<std::string> state) {
  std::lock_guard lock(mutex_);
  dictation_state_ = std::move(state);
}

std::optional<std::string> OverlayControl::dictation_state() const {
  std::lock_guard lock(mutex_);
  return dictation_state_;
}

void OverlayControl::set_page(OverlayPage page) {
  std::lock_guard lock(mutex_);
  page_ = std::move(page);
}

OverlayPage OverlayControl::page() const {
  std::lock_guard lock(mutex_);
  return page_;
}

bool OverlayControl::accept_level_update(core::Clock::time_point now) {
  const std::int64_t now_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  const std::int64_t last = last_level_ns_.load(std::memory_order_relaxed);
  if (last != kNever) {
    const std::int64_t elapsed = now_ns > last ? now_ns - last : 0;
    if (elapsed < std::chrono::duration_cast<std::chrono::nanoseconds>(timings_.level_interval).count())
      return false;
  }
  last_level_ns_.store(now_ns, std::memory_order_relaxed);
  return true;
}

std::shared_ptr<OverlayControl> overlay_control(const core::AppHandle& app) {
  if (auto state = app.try_state<OverlayControl>()) return state;
  app.manage(std::make_shared<OverlayControl>());
  return app.state<OverlayControl>();
}

std::shared_ptr<desktop::Window> overlay_window(const core::AppHandle& app) {
  const auto desktop = app.try_state<desktop::Desktop>();
  if (!desktop) return nullptr;
  auto window = desktop->window(kOverlayLabel);
  return window ? window.value() : nullptr;
}

}  // namespace quorvel::ui::overlay
