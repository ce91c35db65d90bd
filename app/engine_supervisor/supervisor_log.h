#pragma once

#include "core/log.h"

namespace quorvel::engine_supervisor {

// The supervisor thread and the worker processes it runs log here.
inline constexpr core::log::Logger kSupervisorLog{"quorvel_lib::engine_supervisor::supervisor"};

}  // namespace quorvel::engine_supervisor
