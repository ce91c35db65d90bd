#pragma once

#include "zelcor.h"

struct zelcor_session;

// The stream slots of the operation table: the cache-aware stream of chunked_limited models and
// the buffered-window stream of chunked_limited_with_rc models. Only an rnnt head streams.
namespace zelcor::parakeet {

// 1 without a model or backend; 2 for the regular style or a head other than rnnt; otherwise the
// extension's resolution for the style.
int stream_validate(zelcor_session* session, const zelcor_run_params* run, const zelcor_stream_params* params);
int stream_begin(zelcor_session* session, const zelcor_run_params* run, const zelcor_stream_params* params);
int stream_feed(zelcor_session* session, const float* samples, int n_samples, zelcor_stream_update* update);
int stream_finalize(zelcor_session* session, zelcor_stream_update* update);
// Drops the buffered samples and the received count.
void stream_reset(zelcor_session* session);

// The extension tags a model takes: "PKST" on chunked_limited, "PKBS" on chunked_limited_with_rc,
// for streams only.
bool accepts_ext(const zelcor_model* model, int kind, uint32_t tag);

}  // namespace zelcor::parakeet
