#pragma once

#include "core/log.h"

namespace quorvel::ui::tray_menu {

inline constexpr core::log::Logger kTrayMenuLog{"quorvel_lib"};

}  // namespace quorvel::ui::tray_menu
