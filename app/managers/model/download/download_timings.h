#pragma once

// The time limits and the clock of model downloads. Production uses the defaults; tests pass a
// ManualClock and drive every limit by advancing it.

#include <chrono>
#include <memory>

#include "core/clock.h"

namespace quorvel::managers {

struct DownloadTimings {
  std::shared_ptr<core::Clock> clock = core::Clock::system();
  std::chrono::milliseconds connect_timeout{15000};
  // Single-file transfers: the wait for the response head and for each body chunk.
  std::chrono::seconds response_timeout{60};
  std::chrono::seconds chunk_timeout{60};
  // Progress events of one transfer come at most this often (plus the edge events).
  std::chrono::milliseconds progress_interval{100};
  // Hub attempts: data must flow at least this often; the watchdog looks every period; after
  // it gave up, a result arriving within the grace still counts.
  std::chrono::seconds hub_stall_limit{60};
  std::chrono::seconds hub_watchdog_period{5};
  std::chrono::seconds hub_grace{5};
  // Back-off before attempt n + 1: this unit times 2 to the power n.
  std::chrono::seconds hub_backoff_unit{1};
};

}  // namespace quorvel::managers
