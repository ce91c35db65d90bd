#pragma once

// The commands behind the home dashboard and the latency views: per-day usage with the last
// dictation, percentiles of each stage of the recent dictations, the raw records and their
// clearing. They read the registered UsageStore and MetricsStore and never touch their files.

#include <cstdint>
#include <optional>
#include <vector>

#include "core/app_handle.h"
#include "core/command_registry.h"
#include "core/json_value.h"
#include "orvana/metrics/session_metrics.h"
#include "orvana/usage/usage_store.h"

namespace quorvel::orvana {

// The nearest-rank percentile (p of 100): the value at index min(n, max(1, ceil(p/100 × n))) − 1
// of the sorted values; none for no values.
std::optional<std::uint64_t> percentile(std::vector<std::uint64_t> values, double p);

// LatencySummary of the records: counts, and percentiles of the press stages over all records
// and of the later stages over the "inserted" ones.
core::json::Json latency_summary(const std::vector<SessionMetrics>& records);

// Dashboard: `days` (clamped to 1..90) local days ending today, and the last dictation (from the
// usage store, else the newest history entry while history is on, else null).
core::json::Json dashboard(const core::AppHandle& app, const UsageStore& usage, std::uint32_t days);

// get_dashboard, get_latency_summary, get_session_metrics, clear_session_metrics.
void register_metrics_commands(core::CommandRegistry& registry);

}  // namespace quorvel::orvana
