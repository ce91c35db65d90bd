#pragma once

#include <cstdint>

// The values of the C interface's zelcor_status that the feature front ends return.
namespace zelcor::frontend_status {
inline constexpr int32_t ok = 0;
inline constexpr int32_t invalid_argument = 1;
}  // namespace zelcor::frontend_status
