#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::parakeet {

// The "parakeet" operation record: load and session creation.
const arch_ops& parakeet_ops();

}  // namespace zelcor::parakeet
