#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::granite {

// The operation record of "granite_speech".
const arch_ops& granite_speech_ops();

}  // namespace zelcor::granite
