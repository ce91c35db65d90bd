#include "shell/autostart.h"

#include "core/log.h"

namespace quorvel::shell {

namespace {
constexpr core::log::Logger logger{"quorvel_lib::autostart"};
}  // namespace

void apply_autostart(const autostart::XdgAutostart& entry, bool enabled) {
  auto error = enabled ? entry.enable() : entry.disable();
  if (error) logger.warn("Failed to apply autostart setting (enabled={}): {}", enabled, *error);
}

}  // namespace quorvel::shell
