#pragma once
#include <cstddef>
#include <vector>

namespace quorvel::audio {

// Recordings of 1 to 15,999 samples are completed with zeros to 20,000 (1.25 s at 16 kHz);
// empty recordings and those of a second or more stay as they are.
inline constexpr std::size_t kShortRecordingLimit = 16'000;
inline constexpr std::size_t kPaddedRecordingLength = 20'000;

void pad_short_recording(std::vector<float>& samples);

}  // namespace quorvel::audio
