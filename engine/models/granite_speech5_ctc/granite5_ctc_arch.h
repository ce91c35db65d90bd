#pragma once

#include "core/model/arch_ops.h"

namespace zelcor::granite5_ctc {

// The operation table of "granite_speech5_ctc": load and init_session.
const arch_ops& granite5_ctc_ops();

}  // namespace zelcor::granite5_ctc
