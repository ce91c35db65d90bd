#pragma once

#include <cstdint>

// Values of a session's stream_state.
namespace zelcor {

inline constexpr int32_t kStreamIdle = 0;
inline constexpr int32_t kStreamActive = 1;
inline constexpr int32_t kStreamFinalized = 2;
inline constexpr int32_t kStreamFailed = 3;

}  // namespace zelcor
