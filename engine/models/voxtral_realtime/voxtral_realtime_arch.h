#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::voxtral_realtime {

// The operation record of "voxtral_realtime".
const arch_ops& voxtral_realtime_ops();

}  // namespace zelcor::voxtral_realtime
