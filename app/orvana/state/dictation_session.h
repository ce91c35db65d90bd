#pragma once

// The record of one dictation, from the start of its recording to the end of its pipeline.

#include <chrono>
#include <cstdint>

#include "core/clock.h"

namespace quorvel::orvana {

struct DictationSession {
  std::uint64_t session_number = 0;
  core::Clock::time_point started_at{};
  // Milliseconds since the Unix epoch.
  std::int64_t started_at_unix_ms = 0;
};

}  // namespace quorvel::orvana
