#pragma once

#include <cstdint>

#include "zelcor.h"

struct zelcor_model;
struct zelcor_session;

// The stream slots: live audio in pieces of any size, finished encoder frames kept as cross keys
// and values, a full greedy re-decode every decode interval and a committed token count of what the
// latest decodes agree on.
namespace zelcor::moonshine_streaming {

int stream_validate(zelcor_session* session, const zelcor_run_params* run,
                    const zelcor_stream_params* params);
int stream_begin(zelcor_session* session, const zelcor_run_params* run, const zelcor_stream_params* params);
int stream_feed(zelcor_session* session, const float* samples, int n_samples, zelcor_stream_update* update);
int stream_finalize(zelcor_session* session, zelcor_stream_update* update);
void stream_reset(zelcor_session* session);

// Only a stream takes an extension record, the "MSST" one.
bool accepts_ext(const zelcor_model* model, int kind, uint32_t tag);

}  // namespace zelcor::moonshine_streaming
