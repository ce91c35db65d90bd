#pragma once

#include <cstdint>

#include "zelcor.h"

// The cache-aware stream of a chunked_limited model: chunks of new mel frames encoded once, each
// layer carrying its attention and convolution caches to the next chunk.
namespace zelcor::parakeet {

struct ParakeetModel;
struct ParakeetSession;

// A speaker's activity and background values from a chunk's first encoder frame, `count` of each.
struct StreamSpeakerMasks {
  const float* speaker = nullptr;
  const float* background = nullptr;
  int32_t count = 0;
};

// Fixes the geometry for the resolved attention context, allocates the caches at the session's
// first stream and clears them, and restarts the decoder.
int cache_aware_begin(ParakeetSession& session, const ParakeetModel& model, int32_t left, int32_t right);

// Restarts the streaming decoder: a zero predictor state, no last token, no frame decoded.
void stream_reset_decoder(ParakeetSession& session, const ParakeetModel& model);

// Runs every chunk the buffered samples complete (with their look-ahead), then trims the buffer.
int cache_aware_feed(ParakeetSession& session, const ParakeetModel& model, zelcor_stream_update* update);

// Runs the frames no chunk took as one last chunk and completes the result.
int cache_aware_finalize(ParakeetSession& session, const ParakeetModel& model, zelcor_stream_update* update);

// One chunk: P mel frames of input (n_mels rows, the chunk's new frames N last), the first `drop`
// pre-encoded frames dropped; its encoder frames decoded and the caches carried. With both mask
// pointers and a count, the speaker kernels are supervised: of the chunk's d encoder frames the
// first min(count, d) take the given values, the speaker mask's others 1 and the background's 0.
int stream_step(ParakeetSession& session, const ParakeetModel& model, const float* chunk, int32_t P, int32_t drop,
                int32_t N, const StreamSpeakerMasks& masks = {});

}  // namespace zelcor::parakeet
