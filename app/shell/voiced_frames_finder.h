#pragma once

// Where the transcription manager learns the pauses of a recording it must cut: the Silero voice
// detector's verdict on each 30 ms frame, from a detector made for that recording.

#include <functional>
#include <optional>
#include <span>

#include "core/app_handle.h"
#include "managers/transcription/run/audio_pieces.h"

namespace quorvel::shell {

using VoicedFramesFinder =
    std::function<std::optional<managers::transcription::VoicedFrames>(std::span<const float> samples)>;

// None for a recording when the detector cannot be made or fails (logged).
VoicedFramesFinder voiced_frames_finder(core::AppHandle app);

}  // namespace quorvel::shell
