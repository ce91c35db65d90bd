#pragma once

// The record of one dictation, from the start of its recording to the end of its pipeline.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.h"
#include "orvana/state/hosted_session.h"
#include "orvana/text/llm/llm_config.h"
#include "settings/app_settings.h"

namespace quorvel::orvana {

namespace text {
struct SpeculativeState;
}  // namespace text

// The application that had the focus when the dictation started; the insertion target.
struct DictationTarget {
  std::string name{};       // empty when the application has none
  std::string bundle_id{};  // the window's class; empty when it has none
  std::int32_t pid = 0;
  core::Clock::time_point captured_at{};
  bool elevated = false;
  bool operator==(const DictationTarget&) const = default;
};

// How a quorvel_cloud dictation reserves its hosted session, and the slot the reservation fills.
struct HostedRequest {
  std::string token{};
  std::string idempotency_key{};
  std::shared_ptr<HostedSessionSlot> slot{};
  bool operator==(const HostedRequest&) const = default;
};

// The clean-up a dictation runs: the resolved configuration, its key "provider:model" and the
// configurations tried when it is rate limited. The hosted clean-up has provider "quorvel:cloud".
struct CleanupPlan {
  text::llm::LlmConfig config{};
  std::string key{};
  std::vector<text::llm::LlmConfig> fallbacks{};
  std::optional<HostedRequest> hosted{};
  bool operator==(const CleanupPlan&) const = default;
};

struct DictationSession {
  std::uint64_t session_number = 0;
  core::Clock::time_point started_at{};
  // When the microphone delivered its first samples; none until then.
  std::optional<core::Clock::time_point> recording_started_at{};
  // Milliseconds since the Unix epoch.
  std::int64_t started_at_unix_ms = 0;
  std::optional<DictationTarget> target{};
  std::vector<std::string> glossary{};
  std::optional<HostedRequest> hosted{};
  // The record's hold on the hosted slot: the last copy of the record finishes the session.
  std::shared_ptr<const HostedSessionHold> hosted_hold{};
  std::optional<CleanupPlan> cleanup{};
  settings::CleanupMode cleanup_mode = settings::CleanupMode::Clear;
  settings::SpeechProviderId speech_provider = settings::SpeechProviderId::Local;
  // The early clean-up of a streaming dictation's live text; none when it offers none.
  std::shared_ptr<text::SpeculativeState> speculative{};
};

}  // namespace quorvel::orvana
