#pragma once

#include <vector>

#include "models/parakeet/multitalker/multitalker_variant.h"

namespace zelcor::parakeet {

// Recognises every active speaker through the cache-aware stream, chunk by chunk over the clip's
// features: a speaker takes part in the chunks where they talk within one chunk on either side,
// with their own caches and decoder state swapped into the session for their step, so speakers
// never see each other's state. Masked mode masks the chunk's features; gather mode gives the
// chunk's speaker and background values to the speaker kernels. A failing step ends the pass
// with its status.
int run_multitalker_streaming(ParakeetSession& session, const ParakeetModel& model, const SpeakerPass& pass,
                              std::vector<SpeakerResult>& results, PassTimes& times);

}  // namespace zelcor::parakeet
