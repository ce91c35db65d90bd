#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::gigaam {

// The operation record of "gigaam" (in the built-in table): load, init_session, run and run_batch.
const arch_ops& gigaam_ops();

}  // namespace zelcor::gigaam
