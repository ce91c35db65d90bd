#include "shortcut/shortcut_services.h"

#include "settings/settings_store.h"
#include "shortcut/app_shortcut_backends.h"
#include "shortcut/kestrin_keys_state.h"

namespace quorvel::shortcut {

ShortcutServices app_shortcut_services(const core::AppHandle& app) {
  const auto setup = app.try_state<KestrinKeysSetup>();
  return {.backends = app_shortcut_backends(app),
          .kestrin_keys_started = [app] { return kestrin_keys_state(app) != nullptr; },
          .start_kestrin_keys = [app] { return init_kestrin_keys_shortcuts(app); },
          .keyboard_hook_in_session = !setup || setup->in_session};
}

ShortcutBackend& active_backend(const core::AppHandle& app) {
  return app.state<ShortcutServices>()->backends.select(settings::load_settings(app).keyboard_implementation);
}

}  // namespace quorvel::shortcut
