#pragma once

#include <cstdint>

#include "zelcor.h"

namespace zelcor::sortformer {

// Only a run takes an extension, the latency record "SFST".
bool sortformer_accepts_ext(const zelcor_model* model, int kind, uint32_t tag);

// 0 without an extension; otherwise the record's check (14 too short, 1 another tag), then 1 for
// a preset above 3.
int validate_sortformer_request(zelcor_session* session, const zelcor_run_params* params);

// Diarizes the samples (16 kHz mono) by streaming their features through the network with the
// extension's latency preset; the result is the session's speaker segments. Audio too short for a
// feature frame gives no segments.
int run_sortformer(zelcor_session* session, const float* samples, int n_samples,
                   const zelcor_run_params* params);

}  // namespace zelcor::sortformer
