#include "ui/tray_menu/tray_menu_events.h"

#include <string_view>

#include "events/event_emitters.h"
#include "settings/settings_store.h"
#include "ui/cancellation/cancel_current_operation.h"
#include "ui/main_window/show_main_window.h"
#include "ui/tray/update_checks.h"
#include "ui/tray_menu/tray_copy_last_result.h"
#include "ui/tray_menu/tray_model_switch.h"
#include "ui/tray_menu/tray_model_unload.h"

namespace quorvel::ui::tray_menu {

namespace {

constexpr std::string_view kModelSelectPrefix = "model_select:";

bool updater_disabled(const core::AppHandle& app) { return tray::update_checks_off(app).has_value(); }

void check_for_updates(const core::AppHandle& app) {
  if (!settings::load_settings(app).update_checks_enabled || updater_disabled(app)) return;
  main_window::show_main_window(app);
  events::emit_check_for_updates(app);
}

}  // namespace

void handle_tray_menu_event(const core::AppHandle& app, const std::string& id) {
  if (id == "quit") {
    app.main_loop().quit();
  } else if (id == "cancel") {
    cancel_current_operation(app);
  } else if (id == "settings" || id == "secure_input_warning" || id == "shortcut_clash") {
    main_window::show_main_window(app);
  } else if (id == "unload_model") {
    unload_model_from_tray(app);
  } else if (id == "check_updates") {
    check_for_updates(app);
  } else if (id == "install_update") {
    // An administrator's switch also stops an update that is already waiting.
    if (!updater_disabled(app)) events::emit_install_update(app);
  } else if (id == "copy_last_transcript") {
    copy_last_result_from_tray(app);
  } else if (id.starts_with(kModelSelectPrefix)) {
    start_model_switch_from_tray(app, id.substr(kModelSelectPrefix.size()));
  }
}

}  // namespace quorvel::ui::tray_menu
