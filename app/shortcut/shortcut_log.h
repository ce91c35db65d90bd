#pragma once

#include "core/log.h"

namespace quorvel::shortcut {

inline constexpr core::log::Logger kHandlerLog{"quorvel_lib::shortcut::handler"};
inline constexpr core::log::Logger kShortcutLog{"quorvel_lib::shortcut"};
inline constexpr core::log::Logger kKestrinKeysLog{"quorvel_lib::shortcut::kestrin_keys"};
inline constexpr core::log::Logger kSecureInputLog{"quorvel_lib::secure_input::imp"};

}  // namespace quorvel::shortcut
