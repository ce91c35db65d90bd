#pragma once

// Which notice a failed dictation or a text left on the clipboard shows, and the limiter that
// shows a clean-up failure at most once per reason in ten minutes.

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/clock.h"

namespace quorvel::pipeline {

// The key of a transcript failure's notice: for a quota, a rejected key or a cloud account
// refusal, that reason and whether the audio was saved; for any other kind, whether the partial
// text reached the clipboard and whether the audio was saved.
std::string_view speech_failure_notice_key(std::string_view kind, bool partial_copied, bool audio_saved);

// The key of the notice of a text left on the clipboard: that it is incomplete (and whether its
// audio was kept), or that the clean-up failed on it, before the delivery's own detail (a
// terminal's paste keys differ from Ctrl+V).
std::string_view copied_notice_key(std::string_view delivery_detail, bool incomplete, bool audio_kept,
                                   bool cleanup_failed);

inline constexpr std::chrono::seconds kCleanupNoticeInterval{600};

class CleanupNoticeLimiter {
 public:
  // False when the last notice had the same reason less than the interval ago (or the clock
  // reads earlier than it); otherwise notes {reason, now} and returns true.
  bool should_notify(std::string_view reason, core::Clock::time_point now);

 private:
  std::mutex mutex_;
  std::optional<std::string> reason_;
  core::Clock::time_point at_{};
};

// The process-wide limiter of the clean-up failure notices.
CleanupNoticeLimiter& cleanup_notice_limiter();

}  // namespace quorvel::pipeline
