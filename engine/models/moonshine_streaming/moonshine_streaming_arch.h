#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::moonshine_streaming {

// The operation table of the "moonshine_streaming" architecture.
const arch_ops& moonshine_streaming_ops();

}  // namespace zelcor::moonshine_streaming
