#pragma once

#include <cstdint>
#include <vector>

#include "core/model/session_results.h"

namespace zelcor::sortformer {

// Appends one segment per run of frames whose probability for a slot exceeds `threshold` (NaN is
// inactive): slot by slot, in time order, speaker ids 1 .. S, times rounded to whole milliseconds
// and no probability (NaN). `probabilities` holds n_frames rows of S.
void extract_speaker_segments(std::vector<SpeakerSegmentResult>& out, const float* probabilities,
                              int32_t n_frames, int32_t n_speakers, double frame_ms, float threshold);

}  // namespace zelcor::sortformer
