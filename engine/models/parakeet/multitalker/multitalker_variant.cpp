#include "models/parakeet/multitalker/multitalker_variant.h"

#include "models/parakeet/parakeet_model.h"

namespace zelcor::parakeet {

int32_t speaker_chunk_frames(const ParakeetModel& model) { return model.hp.att_context_right + 1; }

}  // namespace zelcor::parakeet
