#include "orvana/usage/local_records.h"

#include "orvana/metrics/metrics_store.h"
#include "orvana/usage/usage_store.h"

namespace quorvel::orvana {

void manage_local_records(const core::AppHandle& app, const std::optional<std::filesystem::path>& data_dir) {
  std::optional<std::filesystem::path> usage_file, metrics_file;
  if (data_dir) {
    usage_file = *data_dir / "usage_stats.json";
    metrics_file = *data_dir / "metrics" / "sessions.jsonl";
  }
  app.manage(UsageStore::open(usage_file, app.clock_ptr()));
  app.manage(std::make_shared<MetricsStore>(metrics_file));
}

}  // namespace quorvel::orvana
