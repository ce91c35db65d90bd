#pragma once

#include "models/moonshine_streaming/moonshine_streaming_model.h"

namespace zelcor::moonshine_streaming {

// Writes the cross keys and values of all frames_done finished frames into the cache (reused only
// when it was made for this many frames, one utterance and the run's positions) and decodes them
// greedily from the start token with the budget of a run over that audio, publishing the result.
// With `dump` the first step's taps are written; `quiet` logs truncation and repetition at debug
// level. The decode's cut and repetition are kept in the stream state. 0; 1 without finished frames
// or with host vectors of another size; 13 aborted; else the status of a failed pass.
int cross_kv_commit(MoonshineStreamingSession& session, const MoonshineStreamingModel& model, bool dump,
                    bool quiet);

}  // namespace zelcor::moonshine_streaming
