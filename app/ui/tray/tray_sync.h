#pragma once

// Turns tray refresh requests from any thread into at most one queued apply on the main thread.
// A request numbers itself before it builds its snapshot and stores it only when no newer request
// stored first; the apply clears its queued flag before it reads the stored snapshot, so a request
// that lands during an apply queues another one. The apply changes only what differs from what
// the tray shows and records it only after the tray accepted it, so failures are retried.

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "settings/app_settings.h"
#include "ui/tray/tray_icon_choice.h"
#include "ui/tray/tray_image.h"
#include "ui/tray/tray_snapshot.h"

namespace quorvel::ui::tray {

// Builds the complete snapshot for an icon state; runs on the requesting thread. `settings` is the
// record the request carries (a dictation's own read), or null: the builder reads them then.
using TraySnapshotBuilder = std::function<TraySnapshot(TrayIconState, const settings::AppSettings* settings)>;

class TraySyncState {
 public:
  // `updater_disabled` is asked at every menu rebuild.
  TraySyncState(TraySnapshotBuilder build, TrayImageLoader load, std::function<bool()> updater_disabled);

 private:
  friend void request_tray_refresh(const core::AppHandle&, std::optional<TrayIconState>, const settings::AppSettings*);
  friend void dispatch_tray_apply(const core::AppHandle&);
  friend void apply_tray_snapshot(const core::AppHandle&);
  friend void preload_tray_images(const core::AppHandle&);
  // Decodes the resource `icon` into the cache unless it is there; a failure is logged.
  void cache_icon(const core::AppHandle& app, const std::string& icon);

  TraySnapshotBuilder build_;
  TrayImageLoader load_;
  std::function<bool()> updater_disabled_;

  std::mutex mutex_;
  std::optional<TraySnapshot> pending_;
  std::optional<TraySnapshot> applied_menu_;  // its icon is not compared
  std::map<std::string, TrayImage> icon_cache_;
  std::optional<std::string> applied_icon_;
  std::uint64_t request_counter_ = 0;
  std::uint64_t latest_request_ = 0;
  bool apply_pending_ = false;
  TrayIconState icon_state_ = TrayIconState::Idle;
};

// Requests a refresh with the stored icon state. Nothing happens before the TraySyncState and the
// tray icon (a desktop::TrayIcon in the shared state) exist.
void sync_tray_state(const core::AppHandle& app);
// Stores the icon state, then requests a refresh; with `settings`, the snapshot is built from them.
void set_tray_icon_state(const core::AppHandle& app, TrayIconState state);
void set_tray_icon_state(const core::AppHandle& app, TrayIconState state, const settings::AppSettings& settings);
// A refresh, storing `state` first when given.
void request_tray_refresh(const core::AppHandle& app, std::optional<TrayIconState> state,
                          const settings::AppSettings* settings = nullptr);
// Queues the apply on the main thread.
void dispatch_tray_apply(const core::AppHandle& app);
// Main thread only.
void apply_tray_snapshot(const core::AppHandle& app);
// Decodes every image a tray state can show into the cache, so that no dictation's state change
// waits for a decode; an image that fails is left for its request to report.
void preload_tray_images(const core::AppHandle& app);

}  // namespace quorvel::ui::tray
