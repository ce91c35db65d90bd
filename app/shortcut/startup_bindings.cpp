#include "shortcut/startup_bindings.h"

#include "actions/action_map.h"
#include "settings/defaults.h"
#include "settings/settings_store.h"
#include "shortcut/shortcut_clashes.h"
#include "shortcut/shortcut_log.h"

namespace quorvel::shortcut {

std::vector<settings::ShortcutBinding> startup_bindings(const settings::BindingMap& defaults,
                                                        const settings::AppSettings& current) {
  std::vector<settings::ShortcutBinding> bindings;
  for (const auto& [id, default_binding] : defaults) {
    if (id == actions::kCancelBinding) continue;
    if (id == actions::kTranscribeWithPostProcessBinding && !current.post_process_enabled) continue;
    const auto stored = current.bindings.find(id);
    bindings.push_back(stored != current.bindings.end() ? stored->second : default_binding);
  }
  return bindings;
}

void register_startup_bindings(const core::AppHandle& app, ShortcutBackend& backend, std::string_view what) {
  const auto context = app.state<settings::SettingsContext>();
  const auto defaults = settings::get_default_settings(context->env).bindings;
  const auto current = settings::load_settings(app);
  // Only what decides the registrations is logged: the settings record carries secrets.
  kShortcutLog.debug("Loaded settings: post_process_enabled={}, keyboard_implementation={}", current.post_process_enabled,
                    settings::enum_name(current.keyboard_implementation));
  for (const auto& binding : startup_bindings(defaults, current)) {
    if (auto error = backend.register_binding(binding)) {
      kShortcutLog.error("Failed to register {} {} during init: {}", what, binding.id, *error);
      note_refused_binding(app, binding, *error);
    } else {
      note_registered_binding(app, binding.id);
    }
  }
}

}  // namespace quorvel::shortcut
