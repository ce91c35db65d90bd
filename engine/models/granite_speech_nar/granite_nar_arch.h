#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::granite_nar {

// The operation record of "granite_speech_nar": load, session and the single-utterance run.
const arch_ops& granite_nar_ops();

}  // namespace zelcor::granite_nar
