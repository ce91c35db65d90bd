#pragma once

// The record every finished, failed or cancelled dictation leaves: what it used, how long each
// stage took and how it ended. Its JSON form is one compact object with the members in field
// order and absent values as null.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/json_value.h"
#include "orvana/state/dictation_session.h"

namespace quorvel::orvana {

struct SessionMetrics {
  std::uint64_t id = 0;
  std::int64_t started_unix_ms = 0;
  std::string speech_provider{};  // "local", "soniox", "groqwhisper", "quorvelcloud"
  std::string cleanup_mode{};     // "raw", "clear", "structured"
  std::optional<std::string> cleanup_provider{};
  std::uint64_t audio_ms = 0;
  std::optional<std::uint64_t> press_to_recording_ms{};
  std::optional<std::uint64_t> press_to_first_text_ms{};
  std::optional<std::uint64_t> release_to_transcript_ms{};
  std::optional<std::uint64_t> cleanup_ms{};
  std::string speculation = "none";  // "none", "hit", "miss"
  std::optional<std::uint64_t> speculation_head_start_ms{};
  std::optional<std::uint64_t> insert_ms{};
  std::optional<std::uint64_t> release_to_insert_ms{};
  std::string outcome{};  // empty until the finish decides
  std::optional<std::string> error_kind{};
  std::optional<std::string> cleanup_fallback{};
  std::optional<std::string> target_status{};
  std::optional<std::string> target_app{};
  std::uint32_t reconnects = 0;
  std::uint64_t transcript_chars = 0;
  std::uint64_t output_chars = 0;
  std::uint64_t missing_code_tokens = 0;
  bool operator==(const SessionMetrics&) const = default;
};

// The moments of a dictation on the monotonic clock; the press is always known.
struct SessionStamps {
  core::Clock::time_point press{};
  std::optional<core::Clock::time_point> recording_started{};
  std::optional<core::Clock::time_point> first_text{};
  std::optional<core::Clock::time_point> release{};
  std::optional<core::Clock::time_point> transcript_done{};
  std::optional<core::Clock::time_point> cleanup_done{};
  std::optional<core::Clock::time_point> insert_done{};
};

// A new record for the session: id, start, provider and mode names, the clean-up provider and
// the target's name; "none" speculation, empty outcome, everything else absent or 0.
SessionMetrics build_session_metrics(const DictationSession& session);

// Writes the six durations: whole milliseconds from the earlier to the later moment, 0 when the
// later lies before the earlier, absent when either moment is.
void session_timings_ms(const SessionStamps& stamps, SessionMetrics& metrics);

// Audio length of 16 kHz samples: count / 16.
std::uint64_t audio_ms_of(std::uint64_t samples);

core::json::Json to_json(const SessionMetrics& metrics);
// The compact JSON text of the record, one line without its line feed.
std::string metrics_json_line(const SessionMetrics& metrics);

}  // namespace quorvel::orvana
