#pragma once

// Start-up of the locally kept records: the usage counters of `usage_stats.json` and the session
// metrics of `metrics/sessions.jsonl`, both in the data folder, registered as shared state.
//
//   manage_local_records(app, data_dir);      // none: both work in memory only

#include <filesystem>
#include <optional>

#include "core/app_handle.h"

namespace quorvel::orvana {

// Registers a UsageStore (with the file's counters) and a MetricsStore; without a data folder
// neither writes a file.
void manage_local_records(const core::AppHandle& app, const std::optional<std::filesystem::path>& data_dir);

}  // namespace quorvel::orvana
