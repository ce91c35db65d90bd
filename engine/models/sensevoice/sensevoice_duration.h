#pragma once

#include <cstdint>

namespace zelcor::sensevoice {

struct SenseVoiceModel;

// Logs the warning for audio longer than the model's trained window, naming utterance `index` of a
// batch when it is 0 or more; never fails.
void warn_sensevoice_duration(const SenseVoiceModel& model, int64_t n_samples, int index);

}  // namespace zelcor::sensevoice
