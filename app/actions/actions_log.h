#pragma once

#include "core/log.h"

namespace quorvel::actions {

inline constexpr core::log::Logger kActionsLog{"quorvel_lib::actions"};

}  // namespace quorvel::actions
