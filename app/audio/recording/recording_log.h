#pragma once
#include "core/log.h"

namespace quorvel::audio {

inline constexpr core::log::Logger recording_log{"quorvel_lib::managers::audio"};
// The readiness wait logs as part of the transcribe action.
inline constexpr core::log::Logger readiness_log{"quorvel_lib::actions"};

}  // namespace quorvel::audio
