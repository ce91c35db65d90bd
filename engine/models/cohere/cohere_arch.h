#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::cohere {

// The operation record of "cohere_asr" (in the built-in table).
const arch_ops& cohere_ops();

}  // namespace zelcor::cohere
