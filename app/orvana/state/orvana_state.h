#pragma once

// The dictation pipeline's shared state: whether a pipeline runs (the busy flag), the session of
// the current dictation and the session counter.
//
//   auto orvana = std::make_shared<OrvanaState>();
//   app.manage(orvana);
//   orvana->store_session({.session_number = orvana->next_session_number(), ...});
//   orvana->pipeline_busy.store(true);   // set at the stop, cleared when the pipeline ends

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>

#include "orvana/state/dictation_session.h"

namespace quorvel::orvana {

class OrvanaState {
 public:
  std::atomic<bool> pipeline_busy{false};

  // Numbers 1, 2, 3, ... in the order of the calls.
  std::uint64_t next_session_number() { return session_counter_.fetch_add(1) + 1; }

  // Stores the session of a starting dictation and returns the one it replaces, if any.
  std::optional<DictationSession> store_session(DictationSession session);
  std::optional<DictationSession> take_session();
  std::optional<DictationSession> current_session() const;
  // Notes in the stored session, once, when its recording received its first samples; nothing
  // without a session.
  void mark_recording_started(core::Clock::time_point at);

 private:
  std::atomic<std::uint64_t> session_counter_{0};
  mutable std::mutex session_mutex_;
  std::optional<DictationSession> session_;
};

}  // namespace quorvel::orvana
