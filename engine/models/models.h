#pragma once

#include <span>

#include "core/model/arch_ops.h"

namespace zelcor {

// The architectures built into this library, one operation record each. The loader finds a
// file's architecture here (after any a test has registered); an architecture is added by adding
// its record to this table.
std::span<const arch_ops* const> built_in_architectures();

}  // namespace zelcor
