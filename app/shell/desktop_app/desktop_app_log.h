#pragma once

#include "core/log.h"

namespace quorvel::shell::desktop_app {

// The application's own start, shell and shutdown.
inline constexpr core::log::Logger kAppLog{"quorvel_lib"};
inline constexpr core::log::Logger kShortcutLog{"quorvel_lib::shortcut"};

}  // namespace quorvel::shell::desktop_app
