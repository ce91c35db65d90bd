#include "ui/tray/tray_startup.h"

#include <exception>

#include "core/runtime.h"
#include "desktop/desktop.h"
#include "events/event_emitters.h"
#include "settings/settings_store.h"
#include "ui/tray/tray_icon_choice.h"
#include "ui/tray/tray_image.h"
#include "ui/tray/tray_menu_builder.h"
#include "ui/tray/tray_snapshot_builder.h"
#include "ui/tray/tray_sync.h"
#include "ui/tray/tray_visibility.h"
#include "ui/tray/update_checks.h"

namespace quorvel::ui::tray {

void register_tray_sync_state(const core::AppHandle& app, std::function<bool()> shortcuts_blocked,
                              ShortcutClashSource shortcut_clashes) {
  app.manage(std::make_shared<TraySyncState>(
      [app, blocked = std::move(shortcuts_blocked), clashes = std::move(shortcut_clashes)](
          TrayIconState state, const settings::AppSettings* settings) {
        return build_tray_snapshot(app, state, settings ? *settings : settings::load_settings(app), blocked, clashes);
      },
      load_tray_image, [app] { return update_checks_off(app).has_value(); }));
}

desktop::Status start_tray_icon(const core::AppHandle& app, TrayMenuEventHandler on_menu_event) {
  const auto desktop = app.try_state<desktop::Desktop>();
  if (!desktop) return desktop::Status::failure("no desktop is running");
  std::filesystem::path file;
  try {
    file = app.resolve_resource(select_tray_icon(TrayIconState::Idle, false, main_window_is_light(app)));
  } catch (const std::exception& error) {
    return desktop::Status::failure(error.what());
  }
  const auto image = load_tray_image(file);
  if (!image) return desktop::Status::failure(image.error());

  desktop::TrayOptions options;
  options.id = kTrayId;
  options.icon = image.value().file;
  options.tooltip = version_label();
  options.on_menu_event = [app, handler = std::move(on_menu_event)](const std::string& id) {
    if (handler) handler(app, id);
  };
  const auto icon = desktop->create_tray_icon(options);
  if (!icon) return desktop::Status::failure(icon.error());
  app.manage<desktop::TrayIcon>(icon.value());

  sync_tray_state(app);
  app.runtime().spawn_blocking([app] { preload_tray_images(app); });
  if (!settings::load_settings(app).show_tray_icon) set_tray_visibility(app, false);
  events::listen_for_model_state_changes(app, [app] { sync_tray_state(app); });
  return desktop::Status::success();
}

}  // namespace quorvel::ui::tray
