#pragma once

#include <cstdint>
#include <vector>

struct zelcor_session;

namespace zelcor::voxtral {

struct VoxtralModel;

// The generated tokens (one trailing eos dropped) into the session's result: the decoded raw text,
// the text without leading and trailing whitespace, and one segment over the n_samples of input.
void publish_transcript(zelcor_session& session, const VoxtralModel& model, std::vector<int32_t> tokens,
                        int64_t n_samples);

}  // namespace zelcor::voxtral
