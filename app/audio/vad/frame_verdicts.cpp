#include "audio/vad/frame_verdicts.h"

namespace quorvel::audio {

VadResult<std::vector<bool>> judge_frames(VoiceActivityDetector& detector, std::span<const float> samples) {
  detector.reset();
  const std::size_t f = detector.frame_samples();
  std::vector<bool> verdicts;
  if (f == 0) return verdicts;
  verdicts.reserve(samples.size() / f);
  for (std::size_t start = 0; start + f <= samples.size(); start += f) {
    auto voice = detector.is_voice(samples.subspan(start, f));
    if (!voice) return voice.error();
    verdicts.push_back(voice.value());
  }
  detector.reset();
  return verdicts;
}

}  // namespace quorvel::audio
