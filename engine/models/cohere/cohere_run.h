#pragma once

#include <cstdint>
#include <vector>

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::cohere {

struct CohereModel;
struct CohereSession;

// Recognises one buffer of 16 kHz samples; only the language of the run params is read.
int run_cohere(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

// Publishes decoded tokens: the decoded text as raw text, the text without one leading space as
// the full text and one segment with zero times; nothing but the decode time when there are none.
void publish_cohere_text(CohereSession& session, const CohereModel& model, const std::vector<int32_t>& tokens,
                         int64_t decode_start_us);

}  // namespace zelcor::cohere
