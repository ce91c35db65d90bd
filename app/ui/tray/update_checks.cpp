#include "ui/tray/update_checks.h"

#include "settings/settings_store.h"
#include "ui/tray/env_switch.h"

namespace quorvel::ui::tray {

std::optional<UpdateChecksOff> update_checks_off(const core::AppHandle& app) {
  const auto availability = app.try_state<UpdateAvailability>();
  if (!availability || !availability->configured) return UpdateChecksOff::NotConfigured;
  const auto context = app.try_state<settings::SettingsContext>();
  if (updater_disabled_by_env(context ? context->env : settings::process_environment())) {
    return UpdateChecksOff::ByEnvironment;
  }
  return std::nullopt;
}

}  // namespace quorvel::ui::tray
