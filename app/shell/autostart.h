#pragma once

// Starting at login follows the setting autostart_enabled: the XDG autostart entry is written or
// removed. Failures are logged; the caller goes on.

#include "autostart/xdg_autostart.h"

namespace quorvel::shell {

void apply_autostart(const autostart::XdgAutostart& entry, bool enabled);

}  // namespace quorvel::shell
