#pragma once

#include "managers/transcription/manager/manager_log.h"

namespace quorvel::managers::transcription {

inline constexpr const core::log::Logger& kLiveLog = kManagerLog;

}  // namespace quorvel::managers::transcription
