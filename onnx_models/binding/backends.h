#pragma once

#include <cstdint>
#include <optional>

#include "binding/engine_error.h"

namespace quorvel::zelcor {

// Registers the compute backends with the library's default allowed set.
std::optional<EngineError> init_backends_default();

// Registers the compute backends allowed by `allowed_mask` (ZELCOR_BACKEND_MASK_* bits).
std::optional<EngineError> init_backends_with(std::uint32_t allowed_mask);

std::uint32_t allowed_backends();

}  // namespace quorvel::zelcor
