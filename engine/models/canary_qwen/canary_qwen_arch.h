#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::canary_qwen {

// The "canary_qwen" record: load, sessions, single and batched runs; streams are not implemented.
const arch_ops& canary_qwen_ops();

}  // namespace zelcor::canary_qwen
