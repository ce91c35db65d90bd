// history_insert_worker <data folder> <count>: inserts <count> entries and writes the id of each
// committed entry to stdout, one per line, flushed at once.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include "core/app_handle.h"
#include "managers/history/history_manager.h"

using namespace quorvel;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <data folder> <count>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path data_dir = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  try {
    core::AppHandle app =
        core::AppHandle::create({.paths = {.app_data_dir = [data_dir] { return data_dir; }}});
    settings::AppSettings record;
    record.recording_retention_period = settings::RecordingRetentionPeriod::Never;
    auto history = managers::history::HistoryManager::create(app, [record] { return record; });
    for (long i = 0; i < count; ++i) {
      const auto entry =
          history->insert_entry("", "entry " + std::to_string(i), false, std::nullopt, std::nullopt);
      std::printf("%lld\n", static_cast<long long>(entry.id));
      std::fflush(stdout);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
