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
  if (wanted == registration_.has_value()) return;

  if (!wanted) {
    if (auto error = backends_.select(registration_->backend).unregister_binding(registration_->binding)) {
      kShortcutLog.error("Failed to unregister cancel shortcut: {}", *error);
      return;
    }
    registration_.reset();
    return;
  }

  const auto settings = settings::load_settings(app);
  const auto found = settings.bindings.find(std::string(actions::kCancelBinding));
  if (found == settings.bindings.end()) return;
  const auto backend = settings.keyboard_implementation;
  if (auto error = backends_.select(backend).register_binding(found->second)) {
    kShortcutLog.error("Failed to register cancel shortcut: {}", *error);
    return;
  }
  registration_ = Registration{backend, found->second};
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
