#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::parakeet {

// The "parakeet" operation record: load, session creation, the single and the batch run.
const arch_ops& parakeet_ops();

}  // namespace zelcor::parakeet
