#include "shell/autostart.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "core/log.h"
#include "shell/app_folders.h"

namespace quorvel::shell {

namespace {
constexpr core::log::Logger logger{"quorvel_lib::autostart"};
}  // namespace

void apply_autostart(const autostart::XdgAutostart& entry, bool enabled) {
  auto error = enabled ? entry.enable() : entry.disable();
  if (error) logger.warn("Failed to apply autostart setting (enabled={}): {}", enabled, *error);
}

void apply_autostart(bool enabled) {
  const auto config = autostart::default_config_dir();
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!config || error) {
    logger.warn("Failed to apply autostart setting (enabled={}): {}", enabled,
                config ? "the executable's path is unknown: " + error.message()
                       : std::string("no configuration folder (XDG_CONFIG_HOME or HOME)"));
    return;
  }
  apply_autostart(autostart::XdgAutostart(*config, {std::string(kAppIdentifier), "Quorvel", executable}), enabled);
}

}  // namespace quorvel::shell
