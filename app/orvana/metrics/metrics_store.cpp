#include "orvana/metrics/metrics_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "core/debug_text.h"
#include "core/log.h"

namespace quorvel::orvana {
namespace {

constexpr core::log::Logger kMetricsLog{"quorvel_lib::orvana::metrics"};

// Creates the folder and its missing parents with mode 0700; existing ones are left as they are.
void create_private_folders(const std::filesystem::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  if (std::filesystem::is_directory(folder, ec)) return;
  create_private_folders(folder.parent_path());
  ::mkdir(folder.c_str(), 0700);
}

void append_line(const std::filesystem::path& path, const std::string& line) {
  create_private_folders(path.parent_path());
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string text = line + "\n";
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

}  // namespace

std::vector<SessionMetrics> MetricsStore::records() const {
  std::lock_guard lock(mutex_);
  return {ring_.begin(), ring_.end()};
}

void MetricsStore::clear() {
  std::lock_guard lock(mutex_);
  ring_.clear();
}

void MetricsStore::keep(SessionMetrics metrics) {
  std::lock_guard lock(mutex_);
  if (ring_.size() >= kMetricsRingSize) ring_.pop_front();
  ring_.push_back(std::move(metrics));
}

std::string metrics_log_line(const SessionMetrics& m) {
  return fmt::format(
      "[metrics] session {} outcome={} provider={} mode={} audio={}ms release\u2192transcript={} cleanup={} "
      "spec={} insert={} release\u2192insert={}",
      m.id, m.outcome, m.speech_provider, m.cleanup_mode, m.audio_ms, core::debug_optional(m.release_to_transcript_ms),
      core::debug_optional(m.cleanup_ms), m.speculation, core::debug_optional(m.insert_ms),
      core::debug_optional(m.release_to_insert_ms));
}

void log_session_metrics(MetricsStore& store, SessionMetrics metrics, bool persist) {
  if (core::log::enabled(kMetricsLog.target(), core::log::Level::Info))
    kMetricsLog.info("{}", metrics_log_line(metrics));
  if (persist && store.path()) append_line(*store.path(), metrics_json_line(metrics));
  store.keep(std::move(metrics));
}

}  // namespace quorvel::orvana
