#pragma once

// The session metrics of this run: each record is logged, kept in a ring of the last 500 for the
// latency views and, with performance logging on, appended as one JSON line to
// `metrics/sessions.jsonl` in the data folder (folder 0700, file 0600: it names applications).
//
//   app.manage(std::make_shared<MetricsStore>(data_dir / "metrics" / "sessions.jsonl"));
//   log_session_metrics(*app.state<MetricsStore>(), std::move(metrics), settings.perf_logging_enabled);

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "orvana/metrics/session_metrics.h"

namespace quorvel::orvana {

inline constexpr std::size_t kMetricsRingSize = 500;

class MetricsStore {
 public:
  // Without a path nothing is written.
  explicit MetricsStore(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

  const std::optional<std::filesystem::path>& path() const { return path_; }

  // Oldest first.
  std::vector<SessionMetrics> records() const;
  // Empties the ring; the file keeps its lines.
  void clear();
  // Appends, evicting the oldest record of a full ring.
  void keep(SessionMetrics metrics);

 private:
  const std::optional<std::filesystem::path> path_;
  mutable std::mutex mutex_;
  std::deque<SessionMetrics> ring_;
};

// "[metrics] session 3 outcome=inserted provider=local mode=clear audio=1200ms release→transcript=Some(12) ..."
std::string metrics_log_line(const SessionMetrics& metrics);

// Logs the record, appends its line to the file when `persist` is set (write failures are
// ignored), then keeps it in the ring. Never fails.
void log_session_metrics(MetricsStore& store, SessionMetrics metrics, bool persist);

}  // namespace quorvel::orvana
