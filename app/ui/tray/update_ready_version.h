#pragma once

// The version of a downloaded update that waits for a restart; none until one is set, emptied
// when the window's updater reports nothing pending.

#include <optional>
#include <string>

namespace quorvel::ui::tray {

std::optional<std::string> update_ready_version();
void set_update_ready_version(std::optional<std::string> version);

}  // namespace quorvel::ui::tray
