#include "ui/tray/tray_sync.h"

#include <chrono>
#include <set>

#include "desktop/tray_icon.h"
#include "ui/tray/tray_log.h"
#include "ui/tray/tray_menu_builder.h"

namespace quorvel::ui::tray {
namespace {

std::string elapsed_text(std::chrono::steady_clock::duration elapsed) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
  if (micros < 1000) return std::to_string(micros) + "\u00b5s";
  return fmt::format("{:.3f}ms", static_cast<double>(micros) / 1000.0);
}

}  // namespace

TraySyncState::TraySyncState(TraySnapshotBuilder build, TrayImageLoader load,
                             std::function<bool()> updater_disabled)
    : build_(std::move(build)), load_(std::move(load)), updater_disabled_(std::move(updater_disabled)) {}

void sync_tray_state(const core::AppHandle& app) { request_tray_refresh(app, std::nullopt); }

void set_tray_icon_state(const core::AppHandle& app, TrayIconState state) { request_tray_refresh(app, state); }

void set_tray_icon_state(const core::AppHandle& app, TrayIconState state, const settings::AppSettings& settings) {
  request_tray_refresh(app, state, &settings);
}

void request_tray_refresh(const core::AppHandle& app, std::optional<TrayIconState> state,
                          const settings::AppSettings* settings) {
  const auto sync = app.try_state<TraySyncState>();
  if (!sync) return;
  std::uint64_t number = 0;
  TrayIconState icon_state{};
  {
    std::lock_guard lock(sync->mutex_);
    if (state) sync->icon_state_ = *state;
    number = ++sync->request_counter_;
    icon_state = sync->icon_state_;
  }
  if (!app.try_state<desktop::TrayIcon>()) return;

  TraySnapshot snapshot = sync->build_(icon_state, settings);
  sync->cache_icon(app, snapshot.icon);

  bool was_pending = false;
  {
    std::lock_guard lock(sync->mutex_);
    if (number < sync->latest_request_) {
      kTrayLog.trace("tray sync: request {} superseded by {}", number, sync->latest_request_);
      return;
    }
    sync->pending_ = std::move(snapshot);
    sync->latest_request_ = number;
    was_pending = std::exchange(sync->apply_pending_, true);
  }
  if (was_pending) {
    kTrayLog.trace("tray sync: apply already pending");
    return;
  }
  dispatch_tray_apply(app);
}

void TraySyncState::cache_icon(const core::AppHandle& app, const std::string& icon) {
  {
    std::lock_guard lock(mutex_);
    if (icon_cache_.contains(icon)) return;
  }
  auto image = load_(app.resolve_resource(icon));
  if (!image) {
    kTrayLog.error("Failed to load tray icon '{}': {}", icon, image.error());
    return;
  }
  std::lock_guard lock(mutex_);
  icon_cache_.insert_or_assign(icon, image.value());
}

void preload_tray_images(const core::AppHandle& app) {
  const auto sync = app.try_state<TraySyncState>();
  if (!sync) return;
  std::set<std::string> icons;
  for (const TrayIconState state : {TrayIconState::Idle, TrayIconState::Recording, TrayIconState::Transcribing}) {
    for (const bool blocked : {false, true}) {
      for (const bool light : {false, true}) icons.insert(select_tray_icon(state, blocked, light));
    }
  }
  try {
    for (const std::string& icon : icons) sync->cache_icon(app, icon);
  } catch (const std::exception& error) {
    kTrayLog.debug("Tray images not preloaded: {}", error.what());
  }
}

void dispatch_tray_apply(const core::AppHandle& app) {
  if (app.run_on_main_thread([app] { apply_tray_snapshot(app); })) return;
  kTrayLog.error("Failed to dispatch tray update to the main thread: {}", "the main loop has ended");
  if (const auto sync = app.try_state<TraySyncState>()) {
    std::lock_guard lock(sync->mutex_);
    sync->apply_pending_ = false;
  }
}

void apply_tray_snapshot(const core::AppHandle& app) {
  const auto sync = app.try_state<TraySyncState>();
  const auto tray = app.try_state<desktop::TrayIcon>();
  if (!sync || !tray) return;
  const auto started = std::chrono::steady_clock::now();

  TraySnapshot copy;
  bool icon_changes = false;
  bool menu_changes = false;
  std::optional<TrayImage> image;
  {
    std::lock_guard lock(sync->mutex_);
    sync->apply_pending_ = false;
    if (!sync->pending_) return;
    copy = *sync->pending_;
    icon_changes = sync->applied_icon_ != copy.icon;
    menu_changes = !sync->applied_menu_ || !same_menu_inputs(*sync->applied_menu_, copy);
    if (!icon_changes && !menu_changes) {
      kTrayLog.trace("tray apply: nothing changed");
      return;
    }
    if (icon_changes) {
      const auto found = sync->icon_cache_.find(copy.icon);
      if (found != sync->icon_cache_.end()) image = found->second;
    }
  }

  bool icon_applied = false;
  if (icon_changes) {
    if (!image) {
      kTrayLog.error("Tray icon '{}' is not loaded", copy.icon);
    } else if (const auto status = tray->set_icon(image->file); !status) {
      kTrayLog.error("Failed to update tray icon '{}': {}", copy.icon, status.error());
    } else {
      icon_applied = true;
    }
  }

  bool menu_applied = false;
  if (menu_changes) {
    const TrayMenu built = build_tray_menu(copy, sync->updater_disabled_());
    if (const auto status = tray->set_menu(built.menu); !status) {
      kTrayLog.error("Failed to set tray menu: {}", status.error());
    } else {
      menu_applied = true;
      if (const auto tooltip = tray->set_tooltip(built.tooltip); !tooltip) {
        kTrayLog.error("Failed to set tray tooltip: {}", tooltip.error());
      }
    }
  }

  {
    std::lock_guard lock(sync->mutex_);
    if (icon_applied) sync->applied_icon_ = copy.icon;
    if (menu_applied) sync->applied_menu_ = copy;
  }
  kTrayLog.debug("tray apply: icon={} menu={} busy={} took={}", icon_changes ? copy.icon : "unchanged",
                 menu_changes ? "rebuilt" : "unchanged", copy.busy,
                 elapsed_text(std::chrono::steady_clock::now() - started));
}

}  // namespace quorvel::ui::tray
