#include "shortcut/shortcut_commands.h"

#include "core/json_decode.h"
#include "core/task.h"
#include "settings/settings_debug.h"
#include "settings/settings_events.h"
#include "settings/settings_store.h"
#include "shortcut/binding_changes.h"
#include "shortcut/binding_work.h"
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
  // The binding work runs off the windows' thread (binding_work.h); the arguments are read first.
  registry.add_async("change_binding", [](Invocation call) {
    std::string id = call.decode_arg("id", json::read_string);
    std::string text = call.decode_arg("binding", json::read_string);
    return run_binding_work(call, [app = call.app, id, text] { return to_json(apply_binding_change(app, id, text)); });
  });
  registry.add_async("reset_binding", [](Invocation call) {
    std::string id = call.decode_arg("id", json::read_string);
    return run_binding_work(call, [app = call.app, id] { return to_json(reset_binding(app, id)); });
  });
  registry.add_async("change_to_free_binding", [](Invocation call) {
    std::string id = call.decode_arg("id", json::read_string);
    return run_binding_work(call, [app = call.app, id] { return to_json(change_to_free_binding(app, id)); });
  });
  registry.add("get_shortcut_clashes", [](const Invocation& call) -> json::Json {
    return clashes_json(shortcut_clashes(call.app));
  });
  registry.add_async("suspend_all_bindings", [](Invocation call) {
    return run_binding_work(call, [app = call.app]() -> json::Json {
      suspend_all_shortcuts(app);
      return nullptr;
    });
  });
  registry.add_async("resume_all_bindings", [](Invocation call) {
    return run_binding_work(call, [app = call.app]() -> json::Json {
      resume_all_shortcuts(app);
      return nullptr;
    });
  });
  registry.add_async("change_keyboard_implementation_setting", [](Invocation call) {
    std::string implementation = call.decode_arg("implementation", json::read_string);
    return run_binding_work(call, [app = call.app, implementation] {
      return to_json(switch_keyboard_implementation(app, implementation));
    });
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
  registry.add_async("initialize_shortcuts", [](Invocation call) {
    call.state<ShortcutServices>("shortcutServices");
    call.state<SecureInputState>("secureInputState");
    return run_binding_work(call, [app = call.app]() -> json::Json {
      initialize_shortcuts(app);
      return nullptr;
    });
  });
  registry.add("get_system_shortcuts_notice", [](const Invocation& call) -> json::Json {
    if (const auto notice = call.app.try_state<SystemShortcutsNotice>()) return notice->text;
    return nullptr;
  });
}

}  // namespace quorvel::shortcut
