#include "ui/tray_menu/tray_model_switch.h"

#include <thread>

#include "managers/model/model_selection.h"
#include "settings/settings_store.h"
#include "ui/tray/tray_sync.h"
#include "ui/tray_menu/tray_menu_log.h"

namespace quorvel::ui::tray_menu {

void start_model_switch_from_tray(const core::AppHandle& app, const std::string& model_id) {
  if (settings::load_settings(app).selected_model == model_id) return;
  // A thread that cannot be started throws out of the menu handler and stops the program.
  std::thread([app, model_id] { switch_model_from_tray(app, model_id); }).detach();
}

void switch_model_from_tray(const core::AppHandle& app, const std::string& model_id) {
  if (const auto failed = managers::switch_active_model(app, model_id)) {
    kTrayMenuLog.error("Failed to switch model via tray: {}", *failed);
  } else {
    kTrayMenuLog.info("Model switched to {} via tray.", model_id);
  }
  tray::sync_tray_state(app);
}

}  // namespace quorvel::ui::tray_menu
