#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::sensevoice {

// The operation table registered under "sensevoice": load, init_session, run and run_batch.
const arch_ops& sensevoice_ops();

}  // namespace zelcor::sensevoice
