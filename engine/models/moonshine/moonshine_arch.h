#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::moonshine {

// The operation table of the "moonshine" architecture.
const arch_ops& moonshine_ops();

}  // namespace zelcor::moonshine
