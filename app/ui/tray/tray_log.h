#pragma once

#include "core/log.h"

namespace quorvel::ui::tray {

inline constexpr core::log::Logger kTrayLog{"quorvel_lib::tray"};

}  // namespace quorvel::ui::tray
