#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::voxtral {

// The operation table of the "voxtral" architecture: load and session creation.
const arch_ops& voxtral_ops();

}  // namespace zelcor::voxtral
