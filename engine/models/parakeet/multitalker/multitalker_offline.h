#pragma once

#include <vector>

#include "models/parakeet/multitalker/multitalker_variant.h"

namespace zelcor::parakeet {

// Recognises every active speaker with one whole-utterance run: masked mode masks the features of
// the frames the speaker is silent in; gather mode keeps the speaker's chunks and the chunks next
// to them (a speaker with none is skipped) and maps the times back to the clip. The first failing
// run's status ends the pass.
int run_multitalker_offline(ParakeetSession& session, const ParakeetModel& model, const SpeakerPass& pass,
                            std::vector<SpeakerResult>& results, PassTimes& times);

}  // namespace zelcor::parakeet
