#include "orvana/state/hosted_session.h"

#include <utility>

namespace quorvel::orvana {

void HostedSessionSlot::fill(HostedSession session, Finish finish) {
  {
    std::lock_guard lock(mutex_);
    if (!released_) {
      session_ = std::move(session);
      finish_ = std::move(finish);
      return;
    }
  }
  if (finish) finish(std::move(session.session_id));
}

std::optional<std::string> HostedSessionSlot::session_id() const {
  std::lock_guard lock(mutex_);
  if (!session_) return std::nullopt;
  return session_->session_id;
}

void HostedSessionSlot::release() {
  std::optional<HostedSession> session;
  Finish finish;
  {
    std::lock_guard lock(mutex_);
    if (released_) return;
    released_ = true;
    session = std::exchange(session_, std::nullopt);
    finish = std::exchange(finish_, nullptr);
  }
  if (session && finish) finish(std::move(session->session_id));
}

}  // namespace quorvel::orvana
