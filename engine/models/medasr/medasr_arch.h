#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::medasr {

// The operation table of "medasr": load, init_session, run and run_batch.
const arch_ops& medasr_ops();

}  // namespace zelcor::medasr
