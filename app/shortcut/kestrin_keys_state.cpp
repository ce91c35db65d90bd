#include "shortcut/kestrin_keys_state.h"

#include "shortcut/shortcut_dispatch.h"
#include "shortcut/shortcut_log.h"
#include "shortcut/startup_bindings.h"

namespace quorvel::shortcut {

namespace {

constexpr const char* kNotInitialized = "KestrinKeysState not initialized";

}  // namespace

std::shared_ptr<KestrinKeysState> kestrin_keys_state(const core::AppHandle& app) {
  return app.try_state<KestrinKeysState>();
}

ShortcutError init_kestrin_keys_shortcuts(const core::AppHandle& app) {
  if (kestrin_keys_state(app)) {
    kKestrinKeysLog.debug("kestrin-keys shortcuts already running");
    return std::nullopt;
  }
  auto started = KestrinKeysShortcuts::start(app.state<KestrinKeysSetup>()->options,
                                             [app](std::string_view id, std::string_view hotkey, bool pressed) {
                                               dispatch_shortcut(app, id, hotkey, pressed);
                                             });
  if (!started.shortcuts) return started.error;
  register_startup_bindings(app, *started.shortcuts, "kestrin-keys shortcut");
  // A state managed meanwhile stays; this one is dropped, which shuts its thread down.
  app.manage(std::make_shared<KestrinKeysState>(std::move(started.shortcuts)));
  kKestrinKeysLog.info("kestrin-keys shortcuts initialized");
  return std::nullopt;
}

ShortcutError register_kestrin_keys_shortcut(const core::AppHandle& app, const settings::ShortcutBinding& binding) {
  const auto state = kestrin_keys_state(app);
  if (!state) return kNotInitialized;
  return state->shortcuts->register_binding(binding);
}

ShortcutError unregister_kestrin_keys_shortcut(const core::AppHandle& app, const settings::ShortcutBinding& binding) {
  const auto state = kestrin_keys_state(app);
  if (!state) return kNotInitialized;
  return state->shortcuts->unregister_binding(binding);
}

}  // namespace quorvel::shortcut
