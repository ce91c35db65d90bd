#include "history_fixture.h"

#include <fstream>
#include <stdexcept>

#include <stdlib.h>

#include "core/events.h"
#include "managers/history/history_update_payload.h"
#include "managers/history/sqlite_connection.h"

namespace quorvel::managers::history::testing {

namespace {

std::filesystem::path make_temp_dir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "history-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

}  // namespace

HistoryFixture::HistoryFixture()
    : data_dir_(make_temp_dir()),
      app_(core::AppHandle::create(
          {.clock = clock_, .paths = {.app_data_dir = [dir = data_dir_] { return dir; }}})) {
  app_.events().add_window_sink(sink_);
  set_now(kNow);
  settings_.recording_retention_period = settings::RecordingRetentionPeriod::Never;
}

HistoryFixture::~HistoryFixture() {
  manager_.reset();
  std::error_code ec;
  std::filesystem::remove_all(data_dir_, ec);
}

std::shared_ptr<HistoryManager> HistoryFixture::make_manager() {
  return HistoryManager::create(app_, [this] { return settings_; });
}

HistoryManager& HistoryFixture::manager() {
  if (!manager_) manager_ = make_manager();
  return *manager_;
}

void HistoryFixture::set_now(std::int64_t unix_seconds) {
  clock_->set_system_now(std::chrono::system_clock::time_point(std::chrono::seconds(unix_seconds)));
}

void HistoryFixture::set_retention(settings::RecordingRetentionPeriod period, std::uint64_t history_limit) {
  settings_.recording_retention_period = period;
  settings_.history_limit = history_limit;
}

void HistoryFixture::exec(const std::string& sql) const {
  Connection::open(data_dir_ / "history.db", std::chrono::milliseconds(5000)).execute(sql);
}

std::int64_t HistoryFixture::query_int(const std::string& sql) const {
  return Connection::open(data_dir_ / "history.db", std::chrono::milliseconds(5000)).query_int64(sql);
}

std::int64_t HistoryFixture::add_row(const std::string& file_name, std::int64_t timestamp, bool saved,
                                     const std::string& text) const {
  Connection db = Connection::open(data_dir_ / "history.db", std::chrono::milliseconds(5000));
  Statement insert = db.prepare(
      "INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
      "VALUES (?1, ?2, ?3, 'title', ?4)");
  insert.bind(1, std::string_view(file_name));
  insert.bind(2, timestamp);
  insert.bind_bool(3, saved);
  insert.bind(4, std::string_view(text));
  insert.run();
  return db.last_insert_rowid();
}

bool HistoryFixture::row_exists(std::int64_t id) const {
  Connection db = Connection::open(data_dir_ / "history.db", std::chrono::milliseconds(5000));
  Statement query = db.prepare("SELECT COUNT(*) FROM transcription_history WHERE id = ?1");
  query.bind(1, id);
  return query.step() && query.first_int64() == 1;
}

std::int64_t HistoryFixture::row_count() const {
  return query_int("SELECT COUNT(*) FROM transcription_history");
}

void HistoryFixture::write_recording(const std::string& name) const {
  std::ofstream(recordings() / name, std::ios::binary) << "RIFF";
}

bool HistoryFixture::recording_exists(const std::string& name) const {
  return std::filesystem::exists(recordings() / name);
}

std::vector<core::json::Json> HistoryFixture::update_payloads() const {
  app_.events().flush();
  std::vector<core::json::Json> payloads;
  for (const core::Event& event : sink_->events_named(kHistoryUpdateEvent)) payloads.push_back(event.payload);
  return payloads;
}

std::vector<std::string> HistoryFixture::log_messages(core::log::Level level) const {
  return log_->messages(level);
}

}  // namespace quorvel::managers::history::testing
