// Usage counters: the file's exact form, counting, pruning, local dates, unreadable and
// unwritable files.

#include "orvana/usage/usage_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/events.h"
#include "core/log_capture.h"
#include "orvana/usage/local_date.h"
#include "orvana/usage/usage_file.h"
#include "support/local_time_zone.h"
#include "support/temp_folder.h"

namespace quorvel::orvana {
namespace {

using core::log::Level;

// 2025-03-01 12:00:00 UTC.
constexpr std::int64_t kNoon = 1740830400;

class UsageStoreTest : public ::testing::Test {
 protected:
  UsageStoreTest() { clock_->set_system_now(std::chrono::system_clock::time_point(std::chrono::seconds(kNoon))); }

  std::filesystem::path file() const { return folder_.path() / "usage_stats.json"; }
  void write_file(const std::string& text) const { std::ofstream(file(), std::ios::binary) << text; }
  std::string read_file() const {
    std::ifstream in(file(), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::shared_ptr<UsageStore> open() const { return UsageStore::open(file(), clock_); }

  testing::LocalTimeZone utc_{"UTC0"};
  test_support::TempFolder folder_;
  std::shared_ptr<core::ManualClock> clock_ = std::make_shared<core::ManualClock>();
  std::shared_ptr<core::log::CapturingSink> capture_ = std::make_shared<core::log::CapturingSink>();
  core::log::ScopedSink attached_{capture_};
};

TEST_F(UsageStoreTest, TheFileIsCompactWithTheDaysInOrder) {
  write_file(R"({"days":{"2025-02-27":{"dictations":4,"chars":40}}})");
  const auto store = open();
  store->record("hello", "hello");
  store->record("  héllo  ", "  héllo!  ");
  EXPECT_EQ(read_file(), R"({"days":{"2025-02-27":{"dictations":4,"chars":40},"2025-03-01":{"dictations":2,"chars":11}}})")
      << "no white space, no final line break";
  EXPECT_EQ(store->days().at("2025-03-01"), (DayCounts{2, 11}));
}

TEST_F(UsageStoreTest, CountsTheTrimmedDeliveredTextAndRemembersTheLastDictation) {
  const auto store = open();
  EXPECT_EQ(store->last_dictation(), std::nullopt);
  const std::pair<const char*, std::uint64_t> cases[] = {
      {"  héllo  ", 5}, {"\u3000日本語\n", 3}, {"   ", 0}, {"a b", 3}};
  std::uint64_t total = 0;
  std::uint32_t count = 0;
  for (const auto& [text, chars] : cases) {
    store->record("said", text);
    total += chars;
    ++count;
    EXPECT_EQ(store->days().at("2025-03-01"), (DayCounts{count, total})) << text;
  }
  EXPECT_EQ(store->last_dictation(), (LastDictation{"said", "a b", kNoon}));
}

TEST_F(UsageStoreTest, DaysNinetyOrMoreDaysOldAreDroppedAtTheNextDictation) {
  write_file(R"({"days":{"1999-01-01":{"dictations":1,"chars":1},"2024-12-01":{"dictations":1,"chars":1},)"
             R"("2024-12-02":{"dictations":2,"chars":2},"word":{"dictations":3,"chars":3}}})");
  const auto store = open();
  EXPECT_EQ(store->days().size(), 4u) << "loading prunes nothing";
  store->record("x", "x");
  const UsageDays expected = {{"2024-12-02", {2, 2}}, {"2025-03-01", {1, 1}}, {"word", {3, 3}}};
  EXPECT_EQ(store->days(), expected);
  EXPECT_EQ(std::get<UsageDays>(decode_usage_file(read_file())), expected);
}

TEST_F(UsageStoreTest, TheDayIsTheLocalCalendarDay) {
  testing::LocalTimeZone tokyo("JST-9");
  // 2025-03-01 15:05 UTC is five minutes past midnight of 2 March in Tokyo.
  clock_->set_system_now(std::chrono::system_clock::time_point(std::chrono::seconds(1740841500)));
  const auto store = open();
  store->record("x", "abc");
  EXPECT_EQ(store->days(), (UsageDays{{"2025-03-02", {1, 3}}}));
  EXPECT_EQ(local_date_key_days_before(1740841500, 1), "2025-03-01");
  EXPECT_EQ(local_date_key_days_before(1740841500, 365), "2024-03-02");
}

TEST_F(UsageStoreTest, AFileThatDoesNotDecodeIsKeptAsideAndTheRunStartsEmpty) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"trailing comma", R"({"days":{"2025-03-01":{"dictations":1,"chars":2},}})"},
      {"chars as a string", R"({"days":{"2025-03-01":{"dictations":1,"chars":"2"}}})"},
      {"no days", R"({"day":{}})"},
      {"a count twice", R"({"days":{"2025-03-01":{"dictations":1,"dictations":2,"chars":2}}})"},
      {"days twice", R"({"days":{},"days":{}})"},
      {"a negative count", R"({"days":{"2025-03-01":{"dictations":-1,"chars":2}}})"},
      {"dictations beyond 32 bits", R"({"days":{"2025-03-01":{"dictations":4294967296,"chars":2}}})"},
      {"text after the object", R"({"days":{}} x)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    capture_->clear();
    write_file(c.text);
    const auto store = open();
    EXPECT_TRUE(store->days().empty());
    const std::filesystem::path aside = file().string() + ".corrupt-" + std::to_string(kNoon);
    ASSERT_TRUE(std::filesystem::exists(aside));
    std::ifstream kept(aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), c.text) << "kept byte for byte";
    EXPECT_FALSE(std::filesystem::exists(file()));
    const auto warnings = capture_->messages(Level::Warn);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0].rfind("Usage counters " + file().string() + " cannot be read (", 0), 0u) << warnings[0];
    std::filesystem::remove(aside);
  }
}

TEST_F(UsageStoreTest, ReadableFilesKeepTheirDays) {
  const struct {
    const char* name;
    std::optional<std::string> text;
    UsageDays days;
  } cases[] = {
      {"no file", std::nullopt, {}},
      {"extra members", R"({"version":3,"days":{"2025-02-01":{"dictations":1,"chars":2,"words":9}}})",
       {{"2025-02-01", {1, 2}}}},
      {"a day twice", R"({"days":{"2025-02-01":{"dictations":1,"chars":2},"2025-02-01":{"dictations":7,"chars":8}}})",
       {{"2025-02-01", {7, 8}}}},
      {"white space around", " {\"days\":{}}\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(file());
    if (c.text) write_file(*c.text);
    EXPECT_EQ(open()->days(), c.days);
  }
  EXPECT_TRUE(capture_->messages(Level::Warn).empty());
  // The extra member is gone once the file is written again.
  write_file(R"({"version":3,"days":{}})");
  open()->record("x", "x");
  EXPECT_EQ(read_file(), R"({"days":{"2025-03-01":{"dictations":1,"chars":1}}})");
}

TEST_F(UsageStoreTest, AFileThatCannotBeWrittenIsReportedAndTheEventStillGoes) {
  // A plain file where the folder should be.
  std::ofstream(folder_.path() / "blocked") << "x";
  auto store = UsageStore::open(folder_.path() / "blocked" / "usage_stats.json", clock_);
  const auto app = core::AppHandle::create({.clock = clock_});
  auto sink = std::make_shared<core::RecordingWindowSink>();
  app.events().add_window_sink(sink);
  app.manage(store);
  record_dictation(app, "said", "hello");
  app.events().flush();
  EXPECT_EQ(sink->events_named("usage-updated").size(), 1u);
  EXPECT_EQ(store->days().at("2025-03-01"), (DayCounts{1, 5}));
  const auto warnings = capture_->messages(Level::Warn);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("Failed to save usage counters: ", 0), 0u) << warnings[0];
}

TEST_F(UsageStoreTest, WithoutAPathNothingIsWritten) {
  auto store = UsageStore::open(std::nullopt, clock_);
  store->record("x", "hello");
  EXPECT_EQ(store->days().at("2025-03-01"), (DayCounts{1, 5}));
  EXPECT_TRUE(std::filesystem::is_empty(folder_.path()));
}

}  // namespace
}  // namespace quorvel::orvana
