#pragma once

// On/off switches read from the environment.

#include "settings/preferred_language.h"

namespace quorvel::ui::tray {

// On when set to valid UTF-8 whose trimmed value is not empty and, ASCII-lowered, none of "0",
// "no", "off" and "false".
bool env_switch_enabled(const char* name, const settings::EnvLookup& env = settings::process_environment());

// QUORVEL_DISABLE_UPDATER or KESTRIN_DISABLE_UPDATER is on.
bool updater_disabled_by_env(const settings::EnvLookup& env = settings::process_environment());

}  // namespace quorvel::ui::tray
