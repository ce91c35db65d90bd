#pragma once

#include "core/log.h"

namespace quorvel::orvana {

inline constexpr core::log::Logger kOrvanaLog{"quorvel_lib::orvana"};

}  // namespace quorvel::orvana
