// Inserts and list queries per second on a history of 10,000 entries.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/app_handle.h"
#include "managers/history/history_manager.h"
#include "managers/history/sqlite_connection.h"

namespace {

using namespace quorvel;
using managers::history::HistoryManager;

constexpr int kEntries = 10000;

// A data folder holding kEntries rows, removed when the benchmark ends.
class HistoryOfTenThousand {
 public:
  HistoryOfTenThousand() {
    std::string pattern = (std::filesystem::temp_directory_path() / "history-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    app_ = core::AppHandle::create({.paths = {.app_data_dir = [dir = dir_] { return dir; }}});
    settings::AppSettings record;
    record.recording_retention_period = settings::RecordingRetentionPeriod::Never;
    manager_ = HistoryManager::create(*app_, [record] { return record; });
    managers::history::Connection::open(manager_->db_path(), std::chrono::milliseconds(5000))
        .execute(
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kEntries) +
            ") INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text, "
            "post_processed_text, post_process_prompt, post_process_requested) "
            "SELECT 'orvana-' || i || '.wav', 1736107632 + i, 0, 'January  5, 2025 -  3:07PM', "
            "'a dictated sentence of ordinary length, number ' || i, 'A dictated sentence.', 'Clear', 1 FROM "
            "n");
  }
  ~HistoryOfTenThousand() {
    manager_.reset();
    app_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  HistoryManager& manager() { return *manager_; }

 private:
  std::filesystem::path dir_;
  std::optional<core::AppHandle> app_;
  std::shared_ptr<HistoryManager> manager_;
};

void BM_InsertEntry(benchmark::State& state) {
  HistoryOfTenThousand history;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        history.manager().insert_entry("orvana-20250105-200712.345.wav", "a new dictation", true,
                                       std::string("A new dictation."), std::string("Clear")));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertEntry)->Unit(benchmark::kMicrosecond);

void BM_ListPage(benchmark::State& state) {
  HistoryOfTenThousand history;
  // Cursor 0 reads the first page; a cursor in the middle reads deeper into the table.
  const std::optional<std::int64_t> cursor =
      state.range(0) == 0 ? std::nullopt : std::optional(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(history.manager().get_history_entries(cursor, 30));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListPage)->Arg(0)->Arg(kEntries / 2)->Unit(benchmark::kMicrosecond);

void BM_ListWholeTable(benchmark::State& state) {
  HistoryOfTenThousand history;
  for (auto _ : state)
    benchmark::DoNotOptimize(history.manager().get_history_entries(std::nullopt, std::nullopt));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ListWholeTable)->Unit(benchmark::kMillisecond);

void BM_LatestEntry(benchmark::State& state) {
  HistoryOfTenThousand history;
  for (auto _ : state) benchmark::DoNotOptimize(history.manager().latest_entry());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LatestEntry)->Unit(benchmark::kMicrosecond);

void BM_GetEntryById(benchmark::State& state) {
  HistoryOfTenThousand history;
  std::int64_t id = 0;
  for (auto _ : state) {
    id = id % kEntries + 1;
    benchmark::DoNotOptimize(history.manager().get_entry_by_id(id));
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetEntryById)->Unit(benchmark::kMicrosecond);

}  // namespace
