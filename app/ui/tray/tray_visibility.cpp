#include "ui/tray/tray_visibility.h"

#include "desktop/desktop.h"
#include "desktop/tray_icon.h"
#include "settings/settings_store.h"
#include "ui/tray/tray_log.h"
#include "ui/tray/tray_start_options.h"

namespace quorvel::ui::tray {
void set_tray_visibility(const core::AppHandle& app, bool visible) {
  const auto tray = app.state<desktop::TrayIcon>();
  if (const auto status = tray->set_visible(visible); !status) {
    kTrayLog.error("Failed to set tray visibility: {}", status.error());
  } else {
    kTrayLog.info("Tray visibility set to: {}", visible);
  }
}

void recreate_tray_icon(const core::AppHandle& app) {
  if (const auto args = app.try_state<TrayStartOptions>(); args && args->no_tray) return;
  if (!settings::load_settings(app).show_tray_icon) return;
  const auto tray = app.try_state<desktop::TrayIcon>();
  if (!tray) return;
  kTrayLog.info("Recreating tray icon on relaunch");
  auto status = tray->set_visible(false);
  if (status) status = tray->set_visible(true);
  if (!status) kTrayLog.error("Failed to recreate tray icon: {}", status.error());
}

bool main_window_is_light(const core::AppHandle& app) {
  const auto desktop = app.try_state<desktop::Desktop>();
  if (!desktop) return false;
  const auto window = desktop->window("main");
  if (!window) return false;
  const auto theme = window.value()->theme();
  return theme && theme.value() == desktop::Theme::Light;
}

}  // namespace quorvel::ui::tray
