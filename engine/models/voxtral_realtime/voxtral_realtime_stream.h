#pragma once

#include <cstdint>

#include "zelcor.h"

struct zelcor_model;
struct zelcor_session;

// The stream slots: audio in feeds of any size, one processing pass whenever the decode interval's
// worth of new audio has arrived, and a final pass over the audio padded with silence.
namespace zelcor::voxtral_realtime {

int stream_validate(zelcor_session* session, const zelcor_run_params* run,
                    const zelcor_stream_params* params);
// Also refuses (4) a model whose encoder window leaves the encoder cache no room for a whole chunk.
int stream_begin(zelcor_session* session, const zelcor_run_params* run, const zelcor_stream_params* params);
int stream_feed(zelcor_session* session, const float* samples, int n_samples, zelcor_stream_update* update);
int stream_finalize(zelcor_session* session, zelcor_stream_update* update);
void stream_reset(zelcor_session* session);

// Only a stream takes an extension record, the "VRST" one.
bool accepts_ext(const zelcor_model* model, int kind, uint32_t tag);

}  // namespace zelcor::voxtral_realtime
