#include "pipeline/failure_notices.h"

#include <array>

namespace quorvel::pipeline {

namespace {

constexpr std::array<std::string_view, 8> kAccountKinds = {
    "risk_review",     "rate_limited",     "hosted_blocked",   "unauthenticated",
    "signin_required", "email_unverified", "session_finished", "concurrent_session"};

}  // namespace

std::string_view speech_failure_notice_key(std::string_view kind, bool partial_copied, bool audio_saved) {
  if (kind == "quota") return audio_saved ? "orvana.notice.speechQuotaAudioSaved" : "orvana.notice.speechQuota";
  if (kind == "unauthorized" || kind == "missing_api_key") {
    return audio_saved ? "orvana.notice.speechAuthFailedAudioSaved" : "orvana.notice.speechAuthFailed";
  }
  for (const std::string_view account : kAccountKinds) {
    if (kind == account) return audio_saved ? "orvana.notice.cloudUnavailable" : "orvana.notice.cloudUnavailableNotSaved";
  }
  if (partial_copied) {
    return audio_saved ? "orvana.notice.speechFailedPartialCopied" : "orvana.notice.speechFailedPartialCopiedNotSaved";
  }
  return audio_saved ? "orvana.notice.speechFailedAudioSaved" : "orvana.notice.speechFailedNotSaved";
}

std::string_view copied_notice_key(std::string_view delivery_detail, bool incomplete, bool audio_kept,
                                   bool cleanup_failed) {
  if (incomplete) return audio_kept ? "orvana.notice.copiedIncompleteAudioSaved" : "orvana.notice.copiedIncomplete";
  if (cleanup_failed) return "orvana.notice.copiedCleanupFailed";
  // "Press Ctrl+V" is no advice in a terminal, whose paste keys differ, in a window nothing named,
  // which may be one, nor after a paste that may have arrived.
  if (delivery_detail == "terminal_not_read") return "orvana.notice.copiedTerminal";
  if (delivery_detail == "unnamed_window_not_read") return "orvana.notice.copiedAnyWindow";
  if (delivery_detail == "unconfirmed") return "orvana.notice.copiedUnconfirmed";
  return "orvana.notice.copied";
}

bool CleanupNoticeLimiter::should_notify(std::string_view reason, core::Clock::time_point now) {
  std::lock_guard lock(mutex_);
  if (reason_ && *reason_ == reason && (now < at_ || now - at_ < kCleanupNoticeInterval)) return false;
  reason_ = std::string(reason);
  at_ = now;
  return true;
}

CleanupNoticeLimiter& cleanup_notice_limiter() {
  static CleanupNoticeLimiter limiter;
  return limiter;
}

}  // namespace quorvel::pipeline
