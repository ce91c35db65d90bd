#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zelcor.h"

struct zelcor_session;

namespace zelcor {
struct BatchItemResult;
}

namespace zelcor::canary {

struct CanaryModel;
struct CanarySession;

// Recognises one buffer of 16 kHz samples with the languages, task, punctuation choice, special-tag
// choice and transcript prefix of the run params (which may be null).
int run_canary(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

// Refuses, before a run, a "canary2" transcript prefix that cannot be encoded (its status) or whose
// prompt does not fit the decoder context (1). 0 when there is nothing to check.
int validate_canary_request(zelcor_session* session, const zelcor_run_params* params);

// The text of decoded tokens: special pieces dropped unless kept, one leading space removed.
std::string canary_text(const CanaryModel& model, const std::vector<int32_t>& tokens, bool keep_special);

// Publishes a single run's tokens: the text as full text and one segment with zero times, and the
// prefix and all tokens, unfiltered, as raw text; nothing for no tokens.
void publish_canary_text(CanarySession& session, const CanaryModel& model, std::span<const int32_t> prefix,
                         const std::vector<int32_t>& tokens, bool keep_special);

}  // namespace zelcor::canary
