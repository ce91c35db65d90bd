#include "shell/desktop_app/shortcut_startup.h"

#include "core/startup_values.h"
#include "shell/autostart.h"
#include "shell/desktop_app/desktop_app_log.h"
#include "shell/desktop_app/window_theme.h"
// Before the shortcut headers, which bring in Xlib and its macros (Status, ...).
#include "ui/overlay/overlay_display.h"
#include "ui/tray/env_switch.h"
#include "ui/tray/tray_sync.h"
#include "ui/tray/tray_visibility.h"

#include "shortcut/app_shortcut_backends.h"
#include "shortcut/cancel_shortcut.h"
#include "shortcut/dictation_shortcuts.h"
#include "shortcut/kestrin_keys_state.h"
#include "shortcut/portal_shortcuts.h"
#include "shortcut/secure_input/secure_input_state.h"
#include "shortcut/settings_effects.h"
#include "shortcut/shell_shortcuts.h"
#include "shortcut/shortcut_clashes.h"
#include "shortcut/shortcut_dispatch.h"
#include "shortcut/shortcut_services.h"
#include "wayland/wayland_desktop.h"
#include "wayland/wayland_raw_event_source.h"
#include "x11/x11_raw_event_source.h"

namespace quorvel::shell::desktop_app {
namespace {

shortcut::SettingsEffects settings_effects(const core::AppHandle& app) {
  return {
      .apply_window_theme = [app](settings::Theme theme) { apply_window_theme(app, theme); },
      .reposition_overlay = [app] { ui::overlay::reposition_overlay(app); },
      .apply_autostart = [](bool enabled) { apply_autostart(enabled); },
      .set_debug_mode = [](bool enabled) { core::webview_log_enabled().store(enabled); },
      .sync_tray = [app] { ui::tray::sync_tray_state(app); },
      .set_tray_visibility = [app](bool visible) { ui::tray::set_tray_visibility(app, visible); },
      .updater_disabled = [] { return ui::tray::updater_disabled_by_env(); },
  };
}

}  // namespace

void manage_shortcut_layer(const core::AppHandle& app, std::shared_ptr<const actions::ActionMap> actions) {
  if (const auto wayland = app.try_state<platform::wayland::WaylandDesktop>()) {
    // No Wayland compositor shows the keyboard to applications: the hook gives way to the portal.
    app.manage(std::make_shared<shortcut::KestrinKeysSetup>(shortcut::KestrinKeysSetup{
        .options = {.make_source = [] { return std::make_unique<platform::wayland::WaylandRawEventSource>(); }},
        .in_session = false}));
    if (const auto error = shortcut::open_portal_shortcuts(app, wayland->portal)) {
      kShortcutLog.error("System shortcuts are not available ({}): bind quorvel --toggle-transcription, "
                 "--toggle-post-process and --cancel in the desktop's keyboard settings",
                 *error);
    }
  } else {
    app.manage(std::make_shared<shortcut::KestrinKeysSetup>(shortcut::KestrinKeysSetup{
        .options = {.make_source = [] { return std::make_unique<platform::x11::X11RawEventSource>(); }}}));
    if (const auto error = shortcut::open_shell_shortcuts(app, "")) {
      kShortcutLog.error("System shortcuts are not available: {}", *error);
    }
  }
  app.manage(std::make_shared<shortcut::ShortcutClashes>([app] { ui::tray::sync_tray_state(app); }));
  app.manage(std::make_shared<shortcut::ShortcutServices>(shortcut::app_shortcut_services(app)));
  app.manage(std::make_shared<shortcut::CancelShortcut>(shortcut::app_shortcut_backends(app)));
  app.manage<transcription_coordinator::DictationShortcuts>(std::make_shared<shortcut::AppDictationShortcuts>(app));
  app.manage(std::make_shared<shortcut::ShortcutDispatchContext>(shortcut::ShortcutDispatchContext{.actions = actions}));
  app.manage(std::make_shared<shortcut::SettingsEffects>(settings_effects(app)));
}

void start_secure_input(const core::AppHandle& app) {
  // On Linux desktops nothing can hold secure input, so the shell back end never receives a shadow.
  app.manage(std::make_shared<shortcut::SecureInputState>(std::make_shared<shortcut::X11SecureInputProbe>(),
                                                          app.try_state<shortcut::ShellShortcutBackend>(),
                                                          [app] { ui::tray::sync_tray_state(app); }));
  shortcut::start_secure_input_monitor(app);
}

}  // namespace quorvel::shell::desktop_app
