// The keep mark and the user's deletion of one entry.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/json_write.h"
#include "history_fixture.h"

namespace quorvel::managers::history::testing {
namespace {

using core::log::Level;
using ::testing::HasSubstr;

class EntryEditsTest : public HistoryFixture {
 protected:
  EntryEditsTest() { manager(); }
};

TEST_F(EntryEditsTest, TogglingTwiceRestoresTheMarkAndSendsTwoEvents) {
  const std::int64_t id = add_row("", kNow);
  EXPECT_TRUE(manager().toggle_history_entry_saved(id));
  EXPECT_TRUE(manager().get_entry_by_id(id)->saved);
  EXPECT_FALSE(manager().toggle_history_entry_saved(id));
  EXPECT_FALSE(manager().get_entry_by_id(id)->saved);
  const auto payloads = update_payloads();
  ASSERT_EQ(payloads.size(), 2u);
  EXPECT_EQ(core::json::write(payloads[1]), R"({"action":"toggled","id":1})");
  EXPECT_THAT(log_messages(Level::Debug), ::testing::Contains("Toggled saved status for entry 1: true"));
}

TEST_F(EntryEditsTest, ConcurrentTogglesLoseNoChange) {
  const std::int64_t id = add_row("", kNow);
  constexpr int kThreads = 4;
  constexpr int kToggles = 25;  // 100 toggles in all: the mark ends where it began
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < kToggles; ++i) manager().toggle_history_entry_saved(id);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_FALSE(manager().get_entry_by_id(id)->saved);
  EXPECT_EQ(update_payloads().size(), static_cast<std::size_t>(kThreads * kToggles));
  manager().toggle_history_entry_saved(id);
  EXPECT_TRUE(manager().get_entry_by_id(id)->saved);
}

TEST_F(EntryEditsTest, TogglingAMissingRowFailsWithoutAnEvent) {
  try {
    manager().toggle_history_entry_saved(9);
    ADD_FAILURE() << "toggled a missing row";
  } catch (const HistoryError& error) {
    EXPECT_STREQ(error.what(), "Query returned no rows");
  }
  EXPECT_TRUE(update_payloads().empty());
}

TEST_F(EntryEditsTest, SavedRowsSurviveRetention) {
  set_retention(settings::RecordingRetentionPeriod::PreserveLimit, 0);
  const std::int64_t id = add_row("", kNow);
  manager().toggle_history_entry_saved(id);
  manager().cleanup_old_history();
  EXPECT_TRUE(row_exists(id));
}

TEST_F(EntryEditsTest, DeletionRemovesTheRecordingAndTheRow) {
  write_recording("orvana-a.wav");
  const std::int64_t id = add_row("orvana-a.wav", kNow);
  manager().delete_history_entry(id);
  EXPECT_FALSE(row_exists(id));
  EXPECT_FALSE(recording_exists("orvana-a.wav"));
  ASSERT_EQ(update_payloads().size(), 1u);
  EXPECT_EQ(core::json::write(update_payloads()[0]), R"({"action":"deleted","id":1})");
  EXPECT_THAT(log_messages(Level::Debug), ::testing::Contains("Deleted history entry with id: 1"));
}

TEST_F(EntryEditsTest, DeletingAMissingRowOrFileStillSucceedsQuietly) {
  const std::int64_t id = add_row("orvana-gone.wav", kNow);
  log_->clear();
  manager().delete_history_entry(id);
  manager().delete_history_entry(77);
  EXPECT_FALSE(row_exists(id));
  EXPECT_EQ(update_payloads().size(), 2u);
  EXPECT_TRUE(log_messages(Level::Error).empty());
  EXPECT_TRUE(log_messages(Level::Warn).empty());
}

TEST_F(EntryEditsTest, DeletionNeverReachesOutsideTheRecordingsFolder) {
  const std::filesystem::path victim = data_dir() / "victim.wav";
  std::ofstream(victim) << "keep";
  const std::int64_t relative = add_row("../victim.wav", kNow);
  const std::int64_t absolute = add_row(victim.string(), kNow);
  manager().delete_history_entry(relative);
  manager().delete_history_entry(absolute);
  EXPECT_TRUE(std::filesystem::exists(victim));
  EXPECT_EQ(row_count(), 0);
  EXPECT_EQ(log_messages(Level::Warn).size(), 2u);
}

TEST_F(EntryEditsTest, RecordingThatCannotBeRemovedIsLoggedAndTheRowGoes) {
  std::filesystem::create_directory(recordings() / "folder.wav");
  const std::int64_t id = add_row("folder.wav", kNow);
  manager().delete_history_entry(id);
  EXPECT_FALSE(row_exists(id));
  EXPECT_THAT(log_messages(Level::Error),
              ::testing::ElementsAre(HasSubstr("Failed to delete audio file folder.wav: ")));
}

}  // namespace
}  // namespace quorvel::managers::history::testing
