#include "shell/voiced_frames_finder.h"

#include "audio/vad/create_vad.h"
#include "audio/vad/frame_verdicts.h"
#include "core/log.h"

namespace quorvel::shell {

namespace {

constexpr core::log::Logger kLog{"quorvel_lib::managers::transcription"};

}  // namespace

VoicedFramesFinder voiced_frames_finder(core::AppHandle app) {
  return [app = std::move(app)](std::span<const float> samples) -> std::optional<managers::transcription::VoicedFrames> {
    auto detector = audio::create_vad_backend(audio::VadBackend::Silero, app);
    if (!detector) {
      kLog.warn("No voice detector for cutting a long recording: {}", detector.error().message);
      return std::nullopt;
    }
    auto verdicts = audio::judge_frames(*detector.value(), samples);
    if (!verdicts) {
      kLog.warn("The voice detector failed on a long recording: {}", verdicts.error().message);
      return std::nullopt;
    }
    return managers::transcription::VoicedFrames{detector.value()->frame_samples(), std::move(verdicts).value()};
  };
}

}  // namespace quorvel::shell
