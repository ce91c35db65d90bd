#pragma once
#include "core/log.h"

namespace quorvel::audio {

inline constexpr core::log::Logger recorder_log{"quorvel_lib::audio_toolkit::audio::recorder"};

}  // namespace quorvel::audio
