#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::canary {

// The operation record of "canary" (in the built-in table).
const arch_ops& canary_ops();

}  // namespace zelcor::canary
