#pragma once

#include "core/log.h"

namespace quorvel::managers::transcription {

inline constexpr core::log::Logger kManagerLog{"quorvel_lib::managers::transcription"};

}  // namespace quorvel::managers::transcription
