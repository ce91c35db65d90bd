#pragma once
#include "core/log.h"

namespace quorvel::audio {

inline constexpr core::log::Logger feedback_log{"quorvel_lib::audio_feedback"};

}  // namespace quorvel::audio
