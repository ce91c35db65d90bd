#include "orvana/commands/metrics_commands.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include "core/utf8.h"
#include "managers/history/history_manager.h"
#include "orvana/metrics/metrics_store.h"
#include "orvana/usage/local_date.h"
#include "orvana/usage/usage_store.h"
#include "settings/settings_store.h"

namespace quorvel::orvana {
namespace {

namespace json = core::json;

constexpr std::uint32_t kMaxDashboardDays = 90;

json::Json or_null(const std::optional<std::uint64_t>& value) {
  return value ? json::Json(*value) : json::Json(nullptr);
}

json::Json percentiles(const std::vector<std::uint64_t>& values) {
  // The largest value as JSON at once: GCC 12 at -O2 takes a copied optional for uninitialised.
  json::Json max = values.empty() ? json::Json(nullptr) : json::Json(*std::max_element(values.begin(), values.end()));
  return json::Json{{"count", values.size()},
                    {"p50", or_null(percentile(values, 50))},
                    {"p95", or_null(percentile(values, 95))},
                    {"max", std::move(max)}};
}

using Stage = std::optional<std::uint64_t> SessionMetrics::*;

json::Json stage(const std::vector<const SessionMetrics*>& records, Stage field) {
  std::vector<std::uint64_t> values;
  for (const SessionMetrics* record : records) {
    if (const auto& value = record->*field) values.push_back(*value);
  }
  return percentiles(values);
}

json::Json last_dictation_json(const std::string& said, const std::string& inserted, std::int64_t at) {
  return json::Json{{"said", said}, {"inserted", inserted}, {"at", at}};
}

json::Json last_dictation(const core::AppHandle& app, const UsageStore& usage) {
  if (const auto last = usage.last_dictation()) {
    return last_dictation_json(last->said, last->inserted, last->at);
  }
  if (!settings::load_settings(app).history_enabled) return nullptr;
  const auto history = app.try_state<managers::history::HistoryManager>();
  if (!history) return nullptr;
  try {
    const auto entry = history->latest_entry();
    if (!entry) return nullptr;
    const auto& cleaned = entry->post_processed_text;
    const bool blank = !cleaned || core::trim_unicode_whitespace(*cleaned).empty();
    return last_dictation_json(entry->transcription_text, blank ? entry->transcription_text : *cleaned,
                               entry->timestamp);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

std::optional<std::uint64_t> percentile(std::vector<std::uint64_t> values, double p) {
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double rank = std::ceil((p / 100.0) * static_cast<double>(n));
  const std::size_t k = std::max<std::size_t>(static_cast<std::size_t>(rank), 1);
  return values[std::min(n, k) - 1];
}

json::Json latency_summary(const std::vector<SessionMetrics>& records) {
  std::vector<const SessionMetrics*> all, inserted;
  std::size_t failures = 0, hits = 0, misses = 0;
  for (const SessionMetrics& record : records) {
    all.push_back(&record);
    if (record.outcome == "inserted") inserted.push_back(&record);
    if (record.outcome == "copied_fallback" || record.outcome == "error") ++failures;
    if (record.speculation == "hit") ++hits;
    if (record.speculation == "miss") ++misses;
  }
  return json::Json{
      {"sessions", records.size()},
      {"inserted", inserted.size()},
      {"failures", failures},
      {"press_to_recording", stage(all, &SessionMetrics::press_to_recording_ms)},
      {"press_to_first_text", stage(all, &SessionMetrics::press_to_first_text_ms)},
      {"release_to_transcript", stage(inserted, &SessionMetrics::release_to_transcript_ms)},
      {"cleanup", stage(inserted, &SessionMetrics::cleanup_ms)},
      {"insert", stage(inserted, &SessionMetrics::insert_ms)},
      {"release_to_insert", stage(inserted, &SessionMetrics::release_to_insert_ms)},
      {"speculation_hits", hits},
      {"speculation_misses", misses},
  };
}

json::Json dashboard(const core::AppHandle& app, const UsageStore& usage, std::uint32_t days) {
  json::Json last = last_dictation(app, usage);
  const std::int64_t now =
      std::chrono::floor<std::chrono::seconds>(app.clock().system_now().time_since_epoch()).count();
  const std::uint32_t n = std::clamp<std::uint32_t>(days, 1, kMaxDashboardDays);
  const UsageDays counts = usage.days();
  json::Json listed = json::Json::array();
  for (int i = static_cast<int>(n) - 1; i >= 0; --i) {
    const std::string date = local_date_key_days_before(now, i);
    const auto found = counts.find(date);
    const DayCounts day = found == counts.end() ? DayCounts{} : found->second;
    listed.push_back(json::Json{{"date", date}, {"dictations", day.dictations}, {"chars", day.chars}});
  }
  return json::Json{{"days", std::move(listed)}, {"last", std::move(last)}};
}

void register_metrics_commands(core::CommandRegistry& registry) {
  registry.add("get_dashboard", [](const core::Invocation& call) -> json::Json {
    const std::uint32_t days = call.decode_arg("days", json::read_u32);
    return dashboard(call.app, *call.state<UsageStore>("usageStore"), days);
  });
  registry.add("get_latency_summary", [](const core::Invocation& call) -> json::Json {
    return latency_summary(call.state<MetricsStore>("metricsStore")->records());
  });
  registry.add("get_session_metrics", [](const core::Invocation& call) -> json::Json {
    json::Json list = json::Json::array();
    for (const SessionMetrics& record : call.state<MetricsStore>("metricsStore")->records()) {
      list.push_back(to_json(record));
    }
    return list;
  });
  registry.add("clear_session_metrics", [](const core::Invocation& call) -> json::Json {
    call.state<MetricsStore>("metricsStore")->clear();
    return nullptr;
  });
}

}  // namespace quorvel::orvana
