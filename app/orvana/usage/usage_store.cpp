#include "orvana/usage/usage_store.h"

#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/utf8.h"
#include "events/event_emitters.h"
#include "orvana/usage/local_date.h"
#include "settings/atomic_file.h"

namespace quorvel::orvana {
namespace {

constexpr core::log::Logger kUsageLog{"quorvel_lib::orvana::usage"};

std::int64_t unix_seconds(const core::Clock& clock) {
  return std::chrono::floor<std::chrono::seconds>(clock.system_now().time_since_epoch()).count();
}

std::uint64_t scalar_values(std::string_view text) {
  std::uint64_t count = 0;
  for (const char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return count;
}

}  // namespace

UsageDays load_usage(const std::optional<std::filesystem::path>& path, std::int64_t now_unix_seconds) {
  if (!path) return {};
  std::ifstream in(*path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  auto decoded = decode_usage_file(text.str());
  if (auto* days = std::get_if<UsageDays>(&decoded)) return std::move(*days);
  const auto& problem = std::get<std::string>(decoded);
  const auto aside = settings::set_corrupt_file_aside(*path, now_unix_seconds);
  if (const auto* error = std::get_if<std::error_code>(&aside)) {
    kUsageLog.warn("Usage counters {} cannot be read ({}) nor moved aside ({}); starting empty",
                   path->string(), problem, error->message());
  } else {
    kUsageLog.warn("Usage counters {} cannot be read ({}); moved them to {} and starting empty",
                   path->string(), problem, std::get<std::filesystem::path>(aside).string());
  }
  return {};
}

std::shared_ptr<UsageStore> UsageStore::open(std::optional<std::filesystem::path> path,
                                             std::shared_ptr<core::Clock> clock) {
  UsageDays days = load_usage(path, unix_seconds(*clock));
  return std::make_shared<UsageStore>(std::move(path), std::move(days), std::move(clock));
}

UsageStore::UsageStore(std::optional<std::filesystem::path> path, UsageDays days, std::shared_ptr<core::Clock> clock)
    : path_(std::move(path)), clock_(std::move(clock)), days_(std::move(days)) {}

void UsageStore::record(const std::string& transcript, const std::string& delivered) {
  const std::int64_t now = unix_seconds(*clock_);
  {
    std::lock_guard lock(last_mutex_);
    last_ = LastDictation{transcript, delivered, now};
  }
  std::lock_guard lock(days_mutex_);
  DayCounts& today = days_[local_date_key(now)];
  today.dictations += 1;
  today.chars += scalar_values(core::trim_unicode_whitespace(delivered));
  const std::string cut_off = local_date_key(now - kUsageRetentionSeconds);
  days_.erase(days_.begin(), days_.upper_bound(cut_off));
  if (!path_) return;
  try {
    settings::write_file_atomically(*path_, encode_usage_file(days_));
  } catch (const std::exception& e) {
    kUsageLog.warn("Failed to save usage counters: {}", e.what());
  }
}

std::optional<LastDictation> UsageStore::last_dictation() const {
  std::lock_guard lock(last_mutex_);
  return last_;
}

UsageDays UsageStore::days() const {
  std::lock_guard lock(days_mutex_);
  return days_;
}

void record_dictation(const core::AppHandle& app, const std::string& transcript, const std::string& delivered) {
  app.state<UsageStore>()->record(transcript, delivered);
  events::emit_usage_updated(app);
}

}  // namespace quorvel::orvana
