#pragma once

// Whether update checks can run at all, whatever the user's setting: the build must name an
// update host and release key, and the environment must not switch the updater off.

#include <optional>

#include "core/app_handle.h"

namespace quorvel::ui::tray {

// Managed by the start-up: whether this build names an update host and a release key.
struct UpdateAvailability {
  bool configured = false;
};

enum class UpdateChecksOff {
  NotConfigured,  // no update host or key in this build (also when nothing was managed)
  ByEnvironment,  // QUORVEL_DISABLE_UPDATER or KESTRIN_DISABLE_UPDATER
};

// Why checks are off, or none while they may run.
std::optional<UpdateChecksOff> update_checks_off(const core::AppHandle& app);

}  // namespace quorvel::ui::tray
