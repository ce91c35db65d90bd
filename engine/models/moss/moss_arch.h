#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::moss {

// The operation table of the "moss" architecture: load and session creation.
const arch_ops& moss_ops();

}  // namespace zelcor::moss
