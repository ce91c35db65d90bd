#pragma once

#include "core/log.h"

namespace quorvel::ui::main_window {

inline constexpr core::log::Logger kMainWindowLog{"quorvel_lib"};

}  // namespace quorvel::ui::main_window
