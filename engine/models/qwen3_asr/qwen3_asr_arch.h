#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::qwen3_asr {

// The operation record of "qwen3_asr": load, init_session, run and run_batch.
const arch_ops& qwen3_asr_ops();

}  // namespace zelcor::qwen3_asr
