#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::voxtral {

// The operation table of the "voxtral" architecture: load, session creation, the single and the
// batched run.
const arch_ops& voxtral_ops();

}  // namespace zelcor::voxtral
