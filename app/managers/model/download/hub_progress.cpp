#include "managers/model/download/hub_progress.h"

#include <algorithm>
#include <limits>

namespace quorvel::managers {

void HubProgressSink::start(std::uint64_t total) const {
  {
    std::lock_guard lock(state_->mutex);
    const auto now = clock_->now();
    state_->total = total;
    state_->downloaded = 0;
    state_->last_progress_event = now;
    state_->last_data = now;
  }
  events_.progress(0, total);
}

void HubProgressSink::track(std::uint64_t bytes) const {
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;
  {
    std::lock_guard lock(state_->mutex);
    const auto now = clock_->now();
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    state_->downloaded = bytes > kMax - state_->downloaded ? kMax : state_->downloaded + bytes;
    state_->last_data = now;
    const bool interval_passed = now >= state_->last_progress_event && now - state_->last_progress_event >= interval_;
    const bool reached_total = state_->total != 0 && state_->downloaded >= state_->total;
    if (!interval_passed && !reached_total) return;
    state_->last_progress_event = now;
    downloaded = state_->downloaded;
    total = state_->total;
  }
  events_.progress(downloaded, total);
}

void HubProgressSink::finish() const {
  std::uint64_t value = 0;
  {
    std::lock_guard lock(state_->mutex);
    value = std::max(state_->total, state_->downloaded);
  }
  events_.progress(value, value);
}

}  // namespace quorvel::managers
