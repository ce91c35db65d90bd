#pragma once

#include "core/log.h"

namespace quorvel::shortcut {

inline constexpr core::log::Logger kHandlerLog{"quorvel_lib::shortcut::handler"};
inline constexpr core::log::Logger kShortcutLog{"quorvel_lib::shortcut"};

}  // namespace quorvel::shortcut
