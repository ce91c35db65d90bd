#pragma once

// The local usage counters: dictations and characters per local calendar day for the last 90
// days, kept in `usage_stats.json` in the data folder, and the last delivered dictation of this
// run (memory only). Start-up registers one store as shared state; the dictation pipeline
// records each delivered text, the dashboard reads.
//
//   app.manage(UsageStore::open(data_dir / "usage_stats.json", app.clock_ptr()));
//   record_dictation(app, transcript, delivered_text);   // saves and sends "usage-updated"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app_handle.h"
#include "core/clock.h"
#include "orvana/usage/usage_file.h"

namespace quorvel::orvana {

struct LastDictation {
  std::string said;      // the transcript
  std::string inserted;  // the delivered text
  std::int64_t at = 0;   // Unix seconds
  bool operator==(const LastDictation&) const = default;
};

// Days kept: today and the 89 before it.
inline constexpr std::int64_t kUsageRetentionSeconds = 90LL * 86400;

// The counters of the file at `path`: empty without a path or a readable file. A file that does
// not decode is renamed aside ("<name>.corrupt-<unix seconds>") with a warning, so the next save
// cannot erase what it held.
UsageDays load_usage(const std::optional<std::filesystem::path>& path, std::int64_t now_unix_seconds);

class UsageStore {
 public:
  // A store over the file's counters (load_usage); without a path nothing is ever written.
  static std::shared_ptr<UsageStore> open(std::optional<std::filesystem::path> path,
                                          std::shared_ptr<core::Clock> clock);
  UsageStore(std::optional<std::filesystem::path> path, UsageDays days, std::shared_ptr<core::Clock> clock);

  // Counts one delivered dictation on today's local date (one dictation, the trimmed text's
  // scalar values), drops days 90 or more days old and rewrites the file whole (a temporary file
  // renamed over it). A failed save is logged; the counts in memory keep the dictation.
  void record(const std::string& transcript, const std::string& delivered);

  std::optional<LastDictation> last_dictation() const;
  UsageDays days() const;
  const std::optional<std::filesystem::path>& path() const { return path_; }

 private:
  const std::optional<std::filesystem::path> path_;
  const std::shared_ptr<core::Clock> clock_;
  // Never held together.
  mutable std::mutex days_mutex_;
  UsageDays days_;
  mutable std::mutex last_mutex_;
  std::optional<LastDictation> last_;
};

// Records on the registered store (which must exist), then sends "usage-updated".
void record_dictation(const core::AppHandle& app, const std::string& transcript, const std::string& delivered);

}  // namespace quorvel::orvana
