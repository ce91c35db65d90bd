#pragma once

// What the overlay operations share for the whole run: the show generation that stale hides and
// notice timers compare against, the state of the dictation on screen (restored after a notice),
// the time of the last level update, how timers are started, and whether the window is built at
// its first show. One per application, created on
// first use unless start-up managed one with other timings.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/clock.h"
#include "desktop/window.h"

namespace quorvel::ui::overlay {

inline constexpr const char* kOverlayLabel = "recording_overlay";

// What the overlay's page needs beyond its own options: the scripts run at the start of every page
// (the page transport) and the main window's data folder, whose web context and web process it
// shares.
struct OverlayPage {
  std::vector<std::string> init_scripts;
  std::optional<std::filesystem::path> data_dir;
};

// Runs `fire` once `delay` has passed on the application's clock; must not block the caller.
using TimerLauncher =
    std::function<void(const core::AppHandle&, core::Clock::duration delay, std::function<void()> fire)>;

// A detached thread that sleeps on the application's clock.
TimerLauncher detached_timer_thread();

struct OverlayTimings {
  // Between "hide-overlay" and the window's hide, so the page can animate out.
  core::Clock::duration hide_delay = std::chrono::milliseconds(300);
  // Level updates closer together than this are dropped.
  core::Clock::duration level_interval = std::chrono::milliseconds(33);
  TimerLauncher launch_timer = detached_timer_thread();
};

class OverlayControl {
 public:
  explicit OverlayControl(OverlayTimings timings = {}) : timings_(std::move(timings)) {}

  const OverlayTimings& timings() const { return timings_; }

  std::uint64_t generation() const { return generation_.load(); }
  std::uint64_t next_generation() { return ++generation_; }

  // The state of the running dictation ("recording", "processing", ...), none while idle.
  void set_dictation_state(std::optional<std::string> state);
  std::optional<std::string> dictation_state() const;

  // True, and the stamp taken, when at least the level interval passed since the last accepted
  // update (steady time, so a wall-clock step never silences the levels).
  bool accept_level_update(core::Clock::time_point now);

  // Whether a show without a window builds it; cleared for the run once the desktop refused it.
  bool builds_on_show() const { return builds_on_show_.load(); }
  void set_builds_on_show(bool builds) { builds_on_show_.store(builds); }
  void set_page(OverlayPage page);
  OverlayPage page() const;

 private:
  OverlayTimings timings_;
  std::atomic<std::uint64_t> generation_{0};
  mutable std::mutex mutex_;
  std::optional<std::string> dictation_state_;
  OverlayPage page_;
  std::atomic<std::int64_t> last_level_ns_{kNever};
  std::atomic<bool> builds_on_show_{false};
  static constexpr std::int64_t kNever = INT64_MIN;
};

// The managed state, managing a default one first when there is none.
std::shared_ptr<OverlayControl> overlay_control(const core::AppHandle& app);

// The window `recording_overlay` of the desktop in the shared state, or null.
std::shared_ptr<desktop::Window> overlay_window(const core::AppHandle& app);

}  // namespace quorvel::ui::overlay
