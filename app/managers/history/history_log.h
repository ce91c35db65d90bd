#pragma once

#include "core/log.h"

namespace quorvel::managers::history {

inline constexpr core::log::Logger kHistoryLog{"quorvel_lib::managers::history"};

}  // namespace quorvel::managers::history
