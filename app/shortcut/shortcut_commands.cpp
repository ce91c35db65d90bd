#include "shortcut/shortcut_commands.h"

#include "core/json_decode.h"
#include "settings/settings_debug.h"
#include "settings/settings_events.h"
#include "settings/settings_store.h"
#include "shortcut/binding_changes.h"
#include "shortcut/key_capture.h"
#include "shortcut/keyboard_diagnostic.h"
#include "shortcut/keyboard_implementation_switch.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/shortcut_clashes.h"
#include "shortcut/shortcut_log.h"
#include "shortcut/shortcut_services.h"
#include "shortcut/startup_bindings.h"
#include "shortcut/system_shortcuts_notice.h"

namespace quorvel::shortcut {

namespace json = core::json;
using core::Invocation;

void initialize_shortcuts(const core::AppHandle& app) {
  if (shortcuts_initialized(app)) {
    kShortcutLog.debug("Shortcuts already initialized");
    return;
  }
  const auto services = app.state<ShortcutServices>();
  const settings::AppSettings loaded = settings::load_settings(app);
  kShortcutLog.debug("Loaded settings: {}", settings::debug_text(loaded));
  bool shell = loaded.keyboard_implementation == settings::KeyboardImplementation::Shell;
  const bool in_session = services->keyboard_hook_in_session;
  if (shell && loaded.keyboard_hook_paused_by_session && in_session) {
    // The last session had no keyboard hook; this one has, so the hook comes back.
    kShortcutLog.info("The keyboard hook is available in this session again; returning to it");
    if (auto error = services->start_kestrin_keys()) {
      kShortcutLog.error("Failed to initialize kestrin-keys shortcuts: {}", *error);
    } else {
      const settings::AppSettings saved = settings::update_settings(app, [](settings::AppSettings& s) {
        s.keyboard_implementation = settings::KeyboardImplementation::KestrinKeys;
        s.keyboard_hook_paused_by_session = false;
      });
      settings::announce_setting_changed(app, saved, "keyboard_implementation");
      shell = false;
    }
  } else if (!shell) {
    if (auto error = services->start_kestrin_keys()) {
      kShortcutLog.error("Failed to initialize kestrin-keys shortcuts: {}", *error);
      kShortcutLog.warn("Falling back to system shortcuts (shell) and saving the fallback");
      const settings::AppSettings saved = settings::update_settings(app, [&](settings::AppSettings& s) {
        s.keyboard_implementation = settings::KeyboardImplementation::Shell;
        // Only for sessions like this one: a session with the hook goes back to it.
        s.keyboard_hook_paused_by_session = !in_session;
      });
      // The pages follow the fallback, so they stop offering the keyboard hook's capture.
      settings::announce_setting_changed(app, saved, "keyboard_implementation");
      shell = true;
    }
  }
  if (shell) register_startup_bindings(app, *services->backends.shell, "shortcut");
  app.manage(std::make_shared<ShortcutsInitialized>());
  check_secure_input(app);
  kShortcutLog.info("Shortcuts initialized successfully");
}

void register_shortcut_commands(core::CommandRegistry& registry) {
  // Without their services these commands answer so, instead of stopping the program.
  registry.add("change_binding", [](const Invocation& call) -> json::Json {
    call.state<ShortcutServices>("shortcutServices");
    return to_json(apply_binding_change(call.app, call.decode_arg("id", json::read_string),
                                        call.decode_arg("binding", json::read_string)));
  });
  registry.add("reset_binding", [](const Invocation& call) -> json::Json {
    call.state<ShortcutServices>("shortcutServices");
    return to_json(reset_binding(call.app, call.decode_arg("id", json::read_string)));
  });
  registry.add("change_to_free_binding", [](const Invocation& call) -> json::Json {
    call.state<ShortcutServices>("shortcutServices");
    return to_json(change_to_free_binding(call.app, call.decode_arg("id", json::read_string)));
  });
  registry.add("get_shortcut_clashes", [](const Invocation& call) -> json::Json {
    return clashes_json(shortcut_clashes(call.app));
  });
  registry.add("suspend_all_bindings", [](const Invocation& call) -> json::Json {
    call.state<ShortcutServices>("shortcutServices");
    suspend_all_shortcuts(call.app);
    return nullptr;
  });
  registry.add("resume_all_bindings", [](const Invocation& call) -> json::Json {
    call.state<ShortcutServices>("shortcutServices");
    resume_all_shortcuts(call.app);
    return nullptr;
  });
  registry.add("change_keyboard_implementation_setting", [](const Invocation& call) -> json::Json {
    call.state<ShortcutServices>("shortcutServices");
    return to_json(switch_keyboard_implementation(call.app, call.decode_arg("implementation", json::read_string)));
  });
  registry.add("get_keyboard_implementation", [](const Invocation& call) -> json::Json {
    return std::string(settings::enum_name(settings::load_settings(call.app).keyboard_implementation));
  });
  registry.add("get_secure_input_status", [](const Invocation& call) -> json::Json {
    call.state<SecureInputState>("secureInput");  // a core without it answers with the missing-state text
    return secure_input_status(call.app);
  });
  registry.add("start_kestrin_keys_recording", [](const Invocation& call) -> json::Json {
    start_key_capture(call.app, call.decode_arg("bindingId", json::read_string), call.window);
    return nullptr;
  });
  registry.add("stop_kestrin_keys_recording", [](const Invocation& call) -> json::Json {
    stop_key_capture(call.app);
    return nullptr;
  });
  registry.add_async("run_keyboard_diagnostic", [](Invocation call) -> core::Task<json::Json> {
    const auto seconds = call.decode_optional_arg("durationSecs", json::read_u32);
    core::Task<json::Json> pending = run_keyboard_diagnostic(call.app, seconds);
    json::Json report = co_await std::move(pending);
    co_return report;
  });
  registry.add("initialize_shortcuts", [](const Invocation& call) -> json::Json {
    call.state<ShortcutServices>("shortcutServices");
    call.state<SecureInputState>("secureInputState");
    initialize_shortcuts(call.app);
    return nullptr;
  });
  registry.add("get_system_shortcuts_notice", [](const Invocation& call) -> json::Json {
    if (const auto notice = call.app.try_state<SystemShortcutsNotice>()) return notice->text;
    return nullptr;
  });
}

}  // namespace quorvel::shortcut
