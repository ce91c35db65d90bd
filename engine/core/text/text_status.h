#pragma once

#include <cstdint>

// The values of the C interface's zelcor_status that the text functions return.
namespace zelcor::text_status {
inline constexpr int32_t ok = 0;
inline constexpr int32_t invalid_argument = 1;
inline constexpr int32_t not_implemented = 2;
inline constexpr int32_t gguf_load = 4;
}  // namespace zelcor::text_status
