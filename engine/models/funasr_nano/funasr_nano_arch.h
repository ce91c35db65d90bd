#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::funasr_nano {

// The operation record of "funasr_nano": load, init_session, run and run_batch.
const arch_ops& funasr_nano_ops();

}  // namespace zelcor::funasr_nano
