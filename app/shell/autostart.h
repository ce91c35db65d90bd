#pragma once

// Starting at login follows the setting autostart_enabled: the XDG autostart entry is written or
// removed. Failures are logged; the caller goes on.

#include "autostart/xdg_autostart.h"

namespace quorvel::shell {

void apply_autostart(const autostart::XdgAutostart& entry, bool enabled);

// The running executable's entry in the user's configuration folder; without a configuration
// folder or a known executable path the setting cannot be applied, which is logged.
void apply_autostart(bool enabled);

}  // namespace quorvel::shell
