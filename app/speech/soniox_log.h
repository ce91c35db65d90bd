#pragma once

#include "core/log.h"

namespace quorvel::speech {

inline constexpr core::log::Logger kSonioxLog{"quorvel_lib::orvana::speech::soniox"};

}  // namespace quorvel::speech
