#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::moss {

// The operation table of the "moss" architecture: load, session creation, the single and the batched
// run.
const arch_ops& moss_ops();

}  // namespace zelcor::moss
