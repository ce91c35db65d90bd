#pragma once

// The hosted speech session of one quorvel_cloud dictation. Its slot is shared by the
// dictation's record, the stream that reserves the session and the cloud clean-up; the record
// alone holds it open: when the last copy of the record goes, a reserved session is finished,
// exactly once, however the dictation ended.
//
//   auto slot = std::make_shared<HostedSessionSlot>();
//   session.hosted_hold = std::make_shared<HostedSessionHold>(slot);    // the record's
//   slot->fill(reserved, [](std::string id) { /* POST .../finish */ });  // the stream's

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace quorvel::orvana {

// The cloud's reply to a reservation.
struct HostedSession {
  std::string session_id{};
  std::string token{};  // the relay's bearer token
  std::uint64_t max_audio_ms = 0;
  std::string funding{};
  std::optional<std::uint64_t> remaining_ms{};
  bool operator==(const HostedSession&) const = default;
};

class HostedSessionSlot {
 public:
  // Ends a reserved session with the cloud; given its identifier, runs detached.
  using Finish = std::function<void(std::string session_id)>;

  // Keeps the reserved session and how it is finished. When the dictation was already released,
  // the session is finished at once and the slot stays empty.
  void fill(HostedSession session, Finish finish);
  // The reserved session's identifier; none before the reservation and after the release.
  std::optional<std::string> session_id() const;
  // The end of the dictation: a reserved session is finished; later calls do nothing. The
  // finish is called outside the slot's lock.
  void release();

 private:
  mutable std::mutex mutex_;
  std::optional<HostedSession> session_;
  Finish finish_;
  bool released_ = false;
};

// The dictation record's hold on its slot; releases it when destroyed.
class HostedSessionHold {
 public:
  explicit HostedSessionHold(std::shared_ptr<HostedSessionSlot> slot) : slot_(std::move(slot)) {}
  ~HostedSessionHold() {
    if (slot_) slot_->release();
  }
  HostedSessionHold(const HostedSessionHold&) = delete;
  HostedSessionHold& operator=(const HostedSessionHold&) = delete;

 private:
  std::shared_ptr<HostedSessionSlot> slot_;
};

}  // namespace quorvel::orvana
