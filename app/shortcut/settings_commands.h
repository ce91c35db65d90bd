#pragma once

// The pages' commands that change one setting each: load, change one field, save (under the
// settings lock), then apply the change where the running application needs it (window theme,
// overlay, login item, tray, logging, the post-processing shortcut) or announce it.

#include "core/command_registry.h"

namespace quorvel::shortcut {

void register_settings_commands(core::CommandRegistry& registry);

}  // namespace quorvel::shortcut
