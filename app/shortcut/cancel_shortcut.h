#pragma once

// The "cancel" binding is registered only while a dictation runs. The start and end of a
// dictation change the wanted state and schedule a sync on the runtime; the sync registers or
// unregisters the binding so that the registration matches the last wanted state:
//
//   auto cancel = std::make_shared<CancelShortcut>(ShortcutBackends{kestrin_keys, shell});
//   app.manage(cancel);
//   cancel->want(app, true);    // a dictation starts
//   cancel->want(app, false);   // it has ended or was cancelled
//
// The back end is chosen from the settings when the sync registers. The binding is unregistered
// from the back end it was registered on, with the text it was registered with, so a switch of
// back end or a change of the cancel text during a dictation leaves no registration behind.

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

#include "core/app_handle.h"
#include "core/runtime.h"
#include "settings/app_settings.h"
#include "settings/enums.h"
#include "shortcut/shortcut_backend.h"

namespace quorvel::shortcut {

class CancelShortcut : public std::enable_shared_from_this<CancelShortcut> {
 public:
  explicit CancelShortcut(ShortcutBackends backends) : backends_(std::move(backends)) {}

  // Stores the wanted state, then schedules a sync on the application's runtime; the handle ends
  // once that sync has run. The object must be owned by a shared_ptr.
  core::JoinHandle<void> want(const core::AppHandle& app, bool wanted);

  // Brings the registration in line with the wanted state; syncs run one after the other, each
  // reading the wanted state only once it runs. Needs a registered SettingsContext.
  void sync(const core::AppHandle& app);

  // Schedules a sync without changing the wanted state: after a switch of back end, a registration
  // held for a running dictation moves to the back end the settings now select.
  core::JoinHandle<void> resync(const core::AppHandle& app);

  bool wanted() const { return wanted_.load(); }
  // The back end holding the registration, if any.
  std::optional<settings::KeyboardImplementation> registered_on() const;

 private:
  struct Registration {
    settings::KeyboardImplementation backend;
    settings::ShortcutBinding binding;
  };

  // Unregisters where it was registered; false (logged, still registered) on failure.
  bool unregister_locked();

  ShortcutBackends backends_;
  std::atomic<bool> wanted_{false};
  mutable std::mutex sync_mutex_;
  std::optional<Registration> registration_;
};

// The callers' form: stores the wanted state in the managed CancelShortcut and schedules its sync.
core::JoinHandle<void> schedule_cancel_shortcut_sync(const core::AppHandle& app, bool wanted);

}  // namespace quorvel::shortcut
