#include "audio/recording/short_recording_padding.h"

namespace quorvel::audio {

void pad_short_recording(std::vector<float>& samples) {
  if (!samples.empty() && samples.size() < kShortRecordingLimit) samples.resize(kPaddedRecordingLength, 0.0f);
}

}  // namespace quorvel::audio
