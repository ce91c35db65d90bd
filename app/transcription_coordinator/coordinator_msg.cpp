#include "transcription_coordinator/coordinator_msg.h"

#include <limits>

namespace quorvel::transcription_coordinator {

std::chrono::nanoseconds hold_threshold_from_ms(std::uint64_t milliseconds) {
  constexpr auto kMaxMs = static_cast<std::uint64_t>(std::numeric_limits<std::chrono::nanoseconds::rep>::max() / 1'000'000);
  if (milliseconds > kMaxMs) return std::chrono::nanoseconds::max();
  return std::chrono::milliseconds(static_cast<std::int64_t>(milliseconds));
}

}  // namespace quorvel::transcription_coordinator
