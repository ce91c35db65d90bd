#pragma once

#include "core/log.h"

namespace quorvel::managers::transcription {

inline constexpr core::log::Logger kTextLog{"quorvel_lib::managers::transcription::text"};

}  // namespace quorvel::managers::transcription
