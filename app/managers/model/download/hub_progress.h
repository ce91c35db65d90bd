#pragma once

// Progress of one hub attempt: the state the transfer streams advance and the stall watchdog
// reads, and the sink that turns the streams' reports into "model-download-progress" events.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/clock.h"
#include "managers/model/download/download_events.h"

namespace quorvel::managers {

struct DownloadProgressState {
  explicit DownloadProgressState(core::Clock::time_point now) : created(now), last_progress_event(now), last_data(now) {}

  std::mutex mutex;
  const core::Clock::time_point created;
  std::uint64_t total = 0;
  std::uint64_t downloaded = 0;  // saturating
  core::Clock::time_point last_progress_event;
  core::Clock::time_point last_data;
  // The watchdog's check that found the stall; the grace for a late result counts from it.
  std::optional<core::Clock::time_point> stalled_at;
};

// Copied into every transfer stream of an attempt; all copies share one state. The lock is
// never held while an event is emitted.
class HubProgressSink {
 public:
  HubProgressSink(DownloadEvents events, std::shared_ptr<DownloadProgressState> state,
                  std::shared_ptr<core::Clock> clock, std::chrono::milliseconds interval)
      : events_(std::move(events)), state_(std::move(state)), clock_(std::move(clock)), interval_(interval) {}

  // Once before any data: resets the counts and both stamps, emits 0 of `total`.
  void start(std::uint64_t total) const;
  // Every piece of data, and once with the bytes already present when a transfer resumes.
  void track(std::uint64_t bytes) const;
  // After the last range: emits the larger of total and downloaded as both values.
  void finish() const;

 private:
  DownloadEvents events_;
  std::shared_ptr<DownloadProgressState> state_;
  std::shared_ptr<core::Clock> clock_;
  std::chrono::milliseconds interval_;
};

}  // namespace quorvel::managers
