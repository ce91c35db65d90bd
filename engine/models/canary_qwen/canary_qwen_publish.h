#pragma once

#include <cstdint>
#include <vector>

namespace zelcor::canary_qwen {

struct CanaryQwenModel;
struct CanaryQwenSession;

// The session's result from the generated tokens (one final end of text dropped): the decoded
// transcript as text and raw text, no timestamps, and one segment from 0 to the end of the
// n_samples of audio.
void publish_transcript(CanaryQwenSession& session, const CanaryQwenModel& model, std::vector<int32_t> tokens,
                        int64_t n_samples);

}  // namespace zelcor::canary_qwen
