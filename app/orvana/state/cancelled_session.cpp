#include "orvana/state/cancelled_session.h"

#include "orvana/metrics/metrics_store.h"
#include "orvana/metrics/session_metrics.h"
#include "orvana/text/speculative_cleanup.h"
#include "settings/settings_store.h"

namespace quorvel::orvana {

void close_cancelled_session(const core::AppHandle& app, DictationSession session) {
  if (session.speculative) text::take_speculative_cleanup(*session.speculative);
  const auto store = app.try_state<MetricsStore>();
  if (!store) return;
  SessionMetrics metrics = build_session_metrics(session);
  metrics.outcome = "cancelled";
  session_timings_ms(SessionStamps{.press = session.started_at, .recording_started = session.recording_started_at},
                     metrics);
  log_session_metrics(*store, std::move(metrics), settings::load_settings(app).perf_logging_enabled);
}

}  // namespace quorvel::orvana
