#include "shell/log_sinks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "core/log.h"
#include "core/startup_values.h"
#include "shell/log_line_format.h"
#include "shell/tests/text_file.h"
#include "support/temp_folder.h"

namespace quorvel::shell {
namespace {

namespace qlog = quorvel::core::log;

void write_one_record_per_level(std::string_view target) {
  qlog::error(target, "e {}", 1);
  qlog::warn(target, "w");
  qlog::info(target, "i");
  qlog::debug(target, "d");
  qlog::trace(target, "t");
}

class LogSinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  void TearDown() override {
    core::file_log_level().store(core::kLevelDebug);
    core::webview_log_enabled().store(false);
  }

  std::shared_ptr<FileLogSink> file_sink() {
    std::string error;
    auto file = RotatingLogFile::open(
        folder_.path(), "quorvel", {}, [] { return std::chrono::system_clock::now(); }, error);
    EXPECT_TRUE(file) << error;
    return std::make_shared<FileLogSink>(std::move(file));
  }
  std::string log_text() const { return read_file(folder_.path() / "quorvel.log"); }

  test_support::TempFolder folder_;
};

TEST_F(LogSinksTest, LineFormatHasDateTimeLevelAndTarget) {
  const std::chrono::system_clock::time_point time{std::chrono::seconds(1772366400 + 3661)};
  EXPECT_EQ(format_log_line(time, core::kLevelWarn, "quorvel_lib::tray", "hello"),
            "[2026-03-01][13:01:01][WARN][quorvel_lib::tray] hello\n");
  EXPECT_EQ(level_label(core::kLevelError), "ERROR");
  EXPECT_EQ(level_label(core::kLevelInfo), "INFO");
  EXPECT_EQ(level_label(core::kLevelDebug), "DEBUG");
  EXPECT_EQ(level_label(core::kLevelTrace), "TRACE");
}

TEST_F(LogSinksTest, FileTargetKeepsRecordsUpToTheFileLevel) {
  const qlog::ScopedSink attached(file_sink());
  core::file_log_level().store(core::kLevelInfo);
  write_one_record_per_level("quorvel_lib::tray");
  core::file_log_level().store(200);  // above trace reads as trace
  qlog::trace("quorvel_lib", "late trace");

  const std::string text = log_text();
  const std::regex line(
      R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[(ERROR|WARN|INFO|DEBUG|TRACE)\]\[[^\]]+\] .*)");
  const std::vector<std::string> lines = split_lines(text);
  for (const auto& each : lines) EXPECT_TRUE(std::regex_match(each, line)) << each;
  ASSERT_EQ(lines.size(), 4u) << text;
  EXPECT_THAT(lines[0], ::testing::EndsWith("[ERROR][quorvel_lib::tray] e 1"));
  EXPECT_THAT(lines[1], ::testing::EndsWith("[WARN][quorvel_lib::tray] w"));
  EXPECT_THAT(lines[2], ::testing::EndsWith("[INFO][quorvel_lib::tray] i"));
  EXPECT_THAT(lines[3], ::testing::EndsWith("[TRACE][quorvel_lib] late trace"));
}

TEST_F(LogSinksTest, FileLevelOffWritesNothing) {
  const qlog::ScopedSink attached(file_sink());
  core::file_log_level().store(core::kLevelOff);
  write_one_record_per_level("quorvel_lib");
  EXPECT_EQ(log_text(), "");
}

TEST_F(LogSinksTest, ConsoleTargetWritesWhatItsFilterPasses) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  {
    const qlog::ScopedSink attached(std::make_shared<ConsoleLogSink>(
        ConsoleLogFilter({{std::nullopt, core::kLevelWarn}, {"quorvel_lib::tray", core::kLevelTrace}}), stream));
    core::file_log_level().store(core::kLevelOff);  // the console does not depend on the file level
    write_one_record_per_level("quorvel_lib::tray");
    write_one_record_per_level("quorvel_lib::audio");
  }
  std::rewind(stream);
  std::string text;
  for (int c; (c = std::fgetc(stream)) != EOF;) text += static_cast<char>(c);
  std::fclose(stream);
  const std::regex kept(R"(\]\[(\w+)\]\[([\w:]+)\] )");
  std::vector<std::string> seen;
  for (std::sregex_iterator it(text.begin(), text.end(), kept), end; it != end; ++it)
    seen.push_back((*it)[1].str() + " " + (*it)[2].str());
  EXPECT_EQ(seen, (std::vector<std::string>{"ERROR quorvel_lib::tray", "WARN quorvel_lib::tray",
                                            "INFO quorvel_lib::tray", "DEBUG quorvel_lib::tray",
                                            "TRACE quorvel_lib::tray", "ERROR quorvel_lib::audio",
                                            "WARN quorvel_lib::audio"}));
}

TEST_F(LogSinksTest, PagesGetRecordsWhileEnabledUpToTheFileLevel) {
  std::vector<core::json::Json> events;
  const qlog::ScopedSink attached(
      std::make_shared<PageLogSink>([&](std::string_view event, const auto& payload) {
        EXPECT_EQ(event, "log://log");
        events.push_back(payload);
        qlog::error("quorvel_lib", "written while emitting");  // must not come back to the pages
      }));
  core::webview_log_enabled().store(false);
  write_one_record_per_level("quorvel_lib::tray");
  EXPECT_TRUE(events.empty());

  core::webview_log_enabled().store(true);
  core::file_log_level().store(core::kLevelOff);
  write_one_record_per_level("quorvel_lib::tray");
  EXPECT_TRUE(events.empty());

  core::file_log_level().store(core::kLevelWarn);
  write_one_record_per_level("quorvel_lib::tray");
  core::file_log_level().store(core::kLevelTrace);
  qlog::trace("quorvel_lib", "t2");
  core::webview_log_enabled().store(false);

  ASSERT_EQ(events.size(), 3u);
  const std::regex prefix(R"(\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\])");
  const std::vector<std::pair<int, std::string>> expected{{5, "[ERROR][quorvel_lib::tray] e 1"},
                                                          {4, "[WARN][quorvel_lib::tray] w"},
                                                          {1, "[TRACE][quorvel_lib] t2"}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i]["level"], expected[i].first);
    const std::string message = events[i]["message"];
    EXPECT_EQ(std::regex_replace(message, prefix, ""), expected[i].second);
    EXPECT_EQ(events[i].begin().key(), "level");
  }
}

}  // namespace
}  // namespace quorvel::shell
