#include "shortcut/cancel_shortcut.h"

#include "actions/action_map.h"
#include "settings/settings_store.h"
#include "shortcut/shortcut_log.h"

namespace quorvel::shortcut {

core::JoinHandle<void> CancelShortcut::want(const core::AppHandle& app, bool wanted) {
  wanted_.store(wanted);
  return app.runtime().spawn_blocking([self = shared_from_this(), app] { self->sync(app); });
}

void CancelShortcut::sync(const core::AppHandle& app) {
  std::lock_guard lock(sync_mutex_);
  const bool wanted = wanted_.load();
  if (!wanted) {
    if (registration_) unregister_locked();
    return;
  }

  const auto settings = settings::load_settings(app);
  const auto backend = settings.keyboard_implementation;
  if (registration_) {
    if (registration_->backend == backend) return;
    // The back end was switched while the dictation runs: the registration moves with it.
    if (!unregister_locked()) return;
  }
  const auto found = settings.bindings.find(std::string(actions::kCancelBinding));
  if (found == settings.bindings.end()) return;
  if (auto error = backends_.select(backend).register_binding(found->second)) {
    kShortcutLog.error("Failed to register cancel shortcut: {}", *error);
    return;
  }
  registration_ = Registration{backend, found->second};
}

bool CancelShortcut::unregister_locked() {
  if (auto error = backends_.select(registration_->backend).unregister_binding(registration_->binding)) {
    kShortcutLog.error("Failed to unregister cancel shortcut: {}", *error);
    return false;
  }
  registration_.reset();
  return true;
}

core::JoinHandle<void> CancelShortcut::resync(const core::AppHandle& app) {
  return app.runtime().spawn_blocking([self = shared_from_this(), app] { self->sync(app); });
}

std::optional<settings::KeyboardImplementation> CancelShortcut::registered_on() const {
  std::lock_guard lock(sync_mutex_);
  if (!registration_) return std::nullopt;
  return registration_->backend;
}

core::JoinHandle<void> schedule_cancel_shortcut_sync(const core::AppHandle& app, bool wanted) {
  return app.state<CancelShortcut>()->want(app, wanted);
}

}  // namespace quorvel::shortcut
