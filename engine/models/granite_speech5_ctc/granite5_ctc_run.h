#pragma once

#include <cstdint>
#include <vector>

#include "zelcor.h"

struct zelcor_session;

namespace zelcor::granite5_ctc {

struct Granite5CtcGraph;
struct Granite5CtcModel;
struct Granite5CtcSession;

// Builds, allocates, fills and computes the encoder over the session's encoder input (T stacked
// frames per utterance; lengths empty for one utterance): 0, 4 (no graph), 7 (context or
// allocation) or 8 (scheduler or compute).
int run_granite5_ctc_encoder(Granite5CtcSession& session, const Granite5CtcModel& model, int64_t T,
                             const std::vector<int64_t>& lengths, Granite5CtcGraph& g);

// Recognises one utterance of 16 kHz mono samples; the run params are not consulted.
int run(zelcor_session* session, const float* samples, int n_samples, const zelcor_run_params* params);

// Milliseconds of n_samples at the model's sample rate (0 for a rate below 1).
int64_t granite5_duration_ms(const Granite5CtcModel& model, int64_t n_samples);

}  // namespace zelcor::granite5_ctc
