#pragma once

#include "core/log.h"

namespace quorvel::transcription_coordinator {

inline constexpr core::log::Logger kCoordinatorLog{"quorvel_lib::transcription_coordinator"};

}  // namespace quorvel::transcription_coordinator
