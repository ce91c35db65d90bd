#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::whisper {

// The operation record of the "whisper" architecture.
const arch_ops& whisper_ops();

}  // namespace zelcor::whisper
