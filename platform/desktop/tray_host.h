#pragma once

// Whether a tray host runs: a StatusNotifierWatcher owns its name on the session bus. False
// without a session bus.

namespace quorvel::desktop {

bool tray_host_running();

}  // namespace quorvel::desktop
