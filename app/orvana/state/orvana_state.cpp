#include "orvana/state/orvana_state.h"

#include "core/clock.h"

namespace quorvel::orvana {

std::optional<DictationSession> OrvanaState::store_session(DictationSession session) {
  std::lock_guard lock(session_mutex_);
  std::optional<DictationSession> previous = std::move(session_);
  session_ = std::move(session);
  return previous;
}

std::optional<DictationSession> OrvanaState::take_session() {
  std::lock_guard lock(session_mutex_);
  std::optional<DictationSession> taken = std::move(session_);
  session_.reset();
  return taken;
}

void OrvanaState::mark_recording_started(core::Clock::time_point at) {
  std::lock_guard lock(session_mutex_);
  if (session_ && !session_->recording_started_at) session_->recording_started_at = at;
}

std::optional<DictationSession> OrvanaState::current_session() const {
  std::lock_guard lock(session_mutex_);
  return session_;
}

}  // namespace quorvel::orvana
