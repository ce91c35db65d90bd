#pragma once

#include "core/log.h"

namespace quorvel::ui::overlay {

inline constexpr core::log::Logger kOverlayLog{"quorvel_lib::overlay"};

}  // namespace quorvel::ui::overlay
