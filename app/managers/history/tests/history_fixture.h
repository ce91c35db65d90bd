#pragma once

// A history manager over a fresh data folder, a manual clock, a settings record the test edits,
// a window sink that keeps the events and a capture of the history log records.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/app_handle.h"
#include "core/clock.h"
#include "core/events.h"
#include "core/log_capture.h"
#include "managers/history/history_manager.h"
#include "settings/app_settings.h"

namespace quorvel::managers::history::testing {

// 2025-01-05 20:07:12 UTC.
inline constexpr std::int64_t kNow = 1736107632;

class HistoryFixture : public ::testing::Test {
 protected:
  HistoryFixture();
  ~HistoryFixture() override;

  std::shared_ptr<HistoryManager> make_manager();
  // The manager made on first use.
  HistoryManager& manager();

  void set_now(std::int64_t unix_seconds);
  void set_retention(settings::RecordingRetentionPeriod period, std::uint64_t history_limit = 5);

  // Direct SQL on history.db, outside the manager.
  void exec(const std::string& sql) const;
  std::int64_t query_int(const std::string& sql) const;
  std::int64_t add_row(const std::string& file_name, std::int64_t timestamp, bool saved = false,
                       const std::string& text = "text") const;
  bool row_exists(std::int64_t id) const;
  std::int64_t row_count() const;

  std::filesystem::path recordings() const { return data_dir_ / "recordings"; }
  std::filesystem::path data_dir() const { return data_dir_; }
  // Writes a small file into `recordings`.
  void write_recording(const std::string& name) const;
  bool recording_exists(const std::string& name) const;

  // The payloads of "history-update-payload" delivered so far.
  std::vector<core::json::Json> update_payloads() const;
  std::vector<std::string> log_messages(core::log::Level level) const;

  std::filesystem::path data_dir_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  core::AppHandle app_;
  settings::AppSettings settings_{};
  std::shared_ptr<core::RecordingWindowSink> sink_ = std::make_shared<core::RecordingWindowSink>();
  std::shared_ptr<core::log::CapturingSink> log_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink log_attached_{log_};

 private:
  std::shared_ptr<HistoryManager> manager_;
};

}  // namespace quorvel::managers::history::testing
