#include "shortcut/keyboard_implementation_switch.h"

#include <fmt/format.h>

#include "actions/action_map.h"
#include "core/command_registry.h"
#include "settings/defaults.h"
#include "settings/settings_events.h"
#include "settings/settings_store.h"
#include "shortcut/binding_changes.h"
#include "shortcut/cancel_shortcut.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/shortcut_log.h"
#include "shortcut/shortcut_services.h"
#include "shortcut/startup_bindings.h"

namespace quorvel::shortcut {

namespace {

namespace json = core::json;
using settings::KeyboardImplementation;

void store_implementation(const core::AppHandle& app, KeyboardImplementation implementation) {
  // The user's own choice: no longer a fallback of a session without the hook.
  settings::update_settings(app, [&](settings::AppSettings& s) {
    s.keyboard_implementation = implementation;
    s.keyboard_hook_paused_by_session = false;
  });
}

}  // namespace

json::Json to_json(const ImplementationChangeResult& result) {
  json::Json out = json::Json::object();
  out["success"] = result.success;
  out["reset_bindings"] = result.reset_bindings;
  return out;
}

ImplementationChangeResult switch_keyboard_implementation(const core::AppHandle& app,
                                                          const std::string& implementation) {
  const auto parsed = settings::match_enum<KeyboardImplementation>(implementation);
  if (!parsed) throw core::CommandFailure(fmt::format("Invalid keyboard implementation '{}': {}", implementation, parsed.error()));
  const auto services = app.state<ShortcutServices>();
  const auto old = settings::load_settings(app).keyboard_implementation;
  const auto next = parsed.value();
  if (next == old) return {};
  kShortcutLog.info("Switching keyboard implementation from {} to {}", settings::enum_debug_name(old),
                    settings::enum_debug_name(next));

  auto& from = services->backends.select(old);
  for (const auto& [id, binding] : settings::load_settings(app).bindings) {
    if (id == actions::kCancelBinding) continue;
    if (auto error = from.unregister_binding(binding)) {
      kShortcutLog.warn("Failed to unregister shortcut '{}' during switch: {}", id, *error);
    }
  }
  store_implementation(app, next);
  // A cancel shortcut registered for a running dictation moves too: it is unregistered where it
  // was registered, and registered on the new back end.
  if (const auto cancel = app.try_state<CancelShortcut>()) cancel->resync(app).wait();
  if (next == KeyboardImplementation::Shell) check_secure_input(app);

  if (next == KeyboardImplementation::KestrinKeys && !services->kestrin_keys_started()) {
    auto error = services->start_kestrin_keys();
    if (!error) {
      check_secure_input(app);
      return {};
    }
    kShortcutLog.error("Failed to initialize KestrinKeys: {}", *error);
    store_implementation(app, KeyboardImplementation::Shell);
    check_secure_input(app);
    register_startup_bindings(app, *services->backends.shell, "shortcut");
    throw core::CommandFailure(fmt::format(
        "Failed to initialize KestrinKeys: {}. The system shortcuts (shell) were restored instead.", *error));
  }

  auto& to = services->backends.select(next);
  const auto defaults = settings::get_default_settings(app.state<settings::SettingsContext>()->env).bindings;
  ImplementationChangeResult result;
  std::vector<settings::ShortcutBinding> resets;
  const auto current = settings::load_settings(app);
  for (const auto& [id, default_binding] : defaults) {
    if (id == actions::kCancelBinding) continue;
    if (id == actions::kTranscribeWithPostProcessBinding && !current.post_process_enabled) continue;
    const auto stored = current.bindings.find(id);
    auto binding = stored != current.bindings.end() ? stored->second : default_binding;
    if (auto invalid = validate_binding_text(app, binding.current_binding, next)) {
      kShortcutLog.info("Shortcut '{}' ({}) is invalid for {}: {}. Resetting to default.", id, binding.current_binding,
                        settings::enum_debug_name(next), *invalid);
      binding.current_binding = default_binding.current_binding;
      resets.push_back(binding);
      result.reset_bindings.push_back(id);
    }
    if (auto error = to.register_binding(binding)) {
      kShortcutLog.error("Failed to register shortcut '{}' for {}: {}", id, settings::enum_debug_name(next), *error);
    }
  }
  if (!resets.empty()) {
    settings::update_settings(app, [&](settings::AppSettings& s) {
      for (const auto& binding : resets) s.bindings[binding.id] = binding;
    });
  }
  check_secure_input(app);
  json::Json payload = json::Json::object();
  payload["setting"] = "keyboard_implementation";
  payload["value"] = implementation;
  payload["reset_bindings"] = result.reset_bindings;
  app.emit(std::string(settings::kSettingsChangedEvent), std::move(payload));
  kShortcutLog.info("Keyboard implementation switched to {}", settings::enum_debug_name(next));
  return result;
}

}  // namespace quorvel::shortcut
