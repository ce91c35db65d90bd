#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::sortformer {

// The "sortformer" operation record: load, session creation and the diarization run.
const arch_ops& sortformer_ops();

}  // namespace zelcor::sortformer
