#pragma once

// How long the supervisor waits for a reply: deadlines grow with the audio a request carries
// and with the audio the engine still holds uncommitted.

#include <chrono>
#include <cstdint>

#include "engine_supervisor/protocol/response.h"
#include "engine_supervisor/supervisor/supervisor_shared.h"

namespace quorvel::engine_supervisor {

inline constexpr std::uint64_t kSamplesPerSecond = 16'000;
inline constexpr std::uint64_t kSamplesPerMs = 16;

// The larger of budget.base and budget.factor seconds per second of `samples`.
std::chrono::nanoseconds response_budget(const ResponseBudget& budget, std::uint64_t samples);
// A batch transcription: response_budget, at least budget.floor.
std::chrono::nanoseconds run_deadline(const ResponseBudget& budget, std::uint64_t samples);
// A feed: its own samples plus the audio the engine still holds.
std::chrono::nanoseconds feed_deadline(const ResponseBudget& budget, std::uint64_t samples, std::int64_t pending_ms);
std::chrono::nanoseconds finalize_deadline(const ResponseBudget& budget, std::int64_t pending_ms);

// Audio the engine holds after a feed: max(0, input received − committed, buffered).
std::int64_t pending_ms_after(const StreamUpdate& update);

}  // namespace quorvel::engine_supervisor
