#pragma once

#include <cstdint>
#include <vector>

#include "models/moonshine_streaming/moonshine_streaming_model.h"
#include "models/moonshine_streaming/moonshine_streaming_stream_geometry.h"

// How a stream finishes encoder frames: a slice of its buffered audio through the encoder, the new
// frames through the adapter at their absolute positions and on to every decoder layer's cross keys
// and values, which the stream keeps on the host.
namespace zelcor::moonshine_streaming {

// Encodes `slice` from the stream's buffer and appends the cross keys and values of its frames
// c ... d - 1; frames_done becomes d. 0; 1 for a slice out of order or beyond the buffer; 4 for a
// slice starting before the buffered audio or an encoder output of another length; 17 for frames
// beyond the adapter's position table (nothing is encoded); 13 aborted; else the status of a pass.
int flush(MoonshineStreamingSession& session, const MoonshineStreamingModel& model, const FlushSlice& slice);

// Appends every decoder layer's cross keys and values of n adapted frames (D x n) to the stream's
// host vectors. 0; 1 for no frames, adapted frames of another size or vectors that do not match
// the layers; 13 aborted; 4, 7 or 8
// when the projection graph does not build, allocate or compute. The time is added to the decode
// time.
int cross_kv_proj(MoonshineStreamingSession& session, const MoonshineStreamingModel& model,
                  const std::vector<float>& adapted, int32_t n_frames);

}  // namespace zelcor::moonshine_streaming
