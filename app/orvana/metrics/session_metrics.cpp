#include "orvana/metrics/session_metrics.h"

#include "core/ascii_text.h"
#include "core/json_write.h"
#include "settings/enums.h"

namespace quorvel::orvana {
namespace {

namespace json = core::json;

std::optional<std::uint64_t> span_ms(const std::optional<core::Clock::time_point>& earlier,
                                     const std::optional<core::Clock::time_point>& later) {
  if (!earlier || !later) return std::nullopt;
  if (*later < *earlier) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(*later - *earlier).count());
}

template <typename T>
json::Json or_null(const std::optional<T>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

}  // namespace

SessionMetrics build_session_metrics(const DictationSession& session) {
  SessionMetrics metrics;
  metrics.id = session.session_number;
  metrics.started_unix_ms = session.started_at_unix_ms;
  metrics.speech_provider = core::ascii_lower(settings::enum_debug_name(session.speech_provider));
  metrics.cleanup_mode = core::ascii_lower(settings::enum_debug_name(session.cleanup_mode));
  if (session.cleanup) metrics.cleanup_provider = session.cleanup->key;
  if (session.target) metrics.target_app = session.target->name;
  return metrics;
}

void session_timings_ms(const SessionStamps& stamps, SessionMetrics& metrics) {
  const std::optional<core::Clock::time_point> press = stamps.press;
  metrics.press_to_recording_ms = span_ms(press, stamps.recording_started);
  metrics.press_to_first_text_ms = span_ms(press, stamps.first_text);
  metrics.release_to_transcript_ms = span_ms(stamps.release, stamps.transcript_done);
  metrics.cleanup_ms = span_ms(stamps.transcript_done, stamps.cleanup_done);
  metrics.insert_ms = span_ms(stamps.cleanup_done, stamps.insert_done);
  metrics.release_to_insert_ms = span_ms(stamps.release, stamps.insert_done);
}

std::uint64_t audio_ms_of(std::uint64_t samples) { return samples / 16; }

json::Json to_json(const SessionMetrics& m) {
  return json::Json{
      {"id", m.id},
      {"started_unix_ms", m.started_unix_ms},
      {"speech_provider", m.speech_provider},
      {"cleanup_mode", m.cleanup_mode},
      {"cleanup_provider", or_null(m.cleanup_provider)},
      {"audio_ms", m.audio_ms},
      {"press_to_recording_ms", or_null(m.press_to_recording_ms)},
      {"press_to_first_text_ms", or_null(m.press_to_first_text_ms)},
      {"release_to_transcript_ms", or_null(m.release_to_transcript_ms)},
      {"cleanup_ms", or_null(m.cleanup_ms)},
      {"speculation", m.speculation},
      {"speculation_head_start_ms", or_null(m.speculation_head_start_ms)},
      {"insert_ms", or_null(m.insert_ms)},
      {"release_to_insert_ms", or_null(m.release_to_insert_ms)},
      {"outcome", m.outcome},
      {"error_kind", or_null(m.error_kind)},
      {"cleanup_fallback", or_null(m.cleanup_fallback)},
      {"target_status", or_null(m.target_status)},
      {"target_app", or_null(m.target_app)},
      {"reconnects", m.reconnects},
      {"transcript_chars", m.transcript_chars},
      {"output_chars", m.output_chars},
      {"missing_code_tokens", m.missing_code_tokens},
  };
}

std::string metrics_json_line(const SessionMetrics& metrics) {
  // Invalid UTF-8 in a text (an application name, say) becomes U+FFFD rather than losing the line.
  return to_json(metrics).dump(-1, ' ', false, json::Json::error_handler_t::replace);
}

}  // namespace quorvel::orvana
