// Listing entries page by page, highest id first.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "core/json_write.h"
#include "history_fixture.h"

namespace quorvel::managers::history::testing {
namespace {

class PagingTest : public HistoryFixture {
 protected:
  void add_rows(int count) {
    manager();
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(count) +
         ") INSERT INTO transcription_history (file_name, timestamp, saved, title, transcription_text) "
         "SELECT '', i, 0, 't', 'x' FROM n");
  }

  static std::vector<std::int64_t> ids(const PaginatedHistory& page) {
    std::vector<std::int64_t> result;
    for (const HistoryEntry& entry : page.entries) result.push_back(entry.id);
    return result;
  }
};

TEST_F(PagingTest, PagesFollowTheCursorDownToTheLastRow) {
  add_rows(45);
  struct Page {
    std::size_t size;
    bool has_more;
    std::int64_t first_id;
  };
  const Page expected[] = {{20, true, 45}, {20, true, 25}, {5, false, 5}};
  std::optional<std::int64_t> cursor;
  for (const Page& want : expected) {
    const PaginatedHistory page = manager().get_history_entries(cursor, 20);
    ASSERT_EQ(page.entries.size(), want.size);
    EXPECT_EQ(page.has_more, want.has_more);
    EXPECT_EQ(page.entries.front().id, want.first_id);
    const std::vector<std::int64_t> got = ids(page);
    EXPECT_TRUE(std::is_sorted(got.rbegin(), got.rend()));
    cursor = page.entries.back().id;
  }
}

TEST_F(PagingTest, LimitsAndCursorsAtTheEdges) {
  add_rows(120);
  struct Case {
    const char* what;
    std::optional<std::int64_t> cursor;
    std::optional<std::uint64_t> limit;
    std::size_t size;
    bool has_more;
  };
  const Case cases[] = {
      {"limit above the cap", std::nullopt, 250, 100, true},
      {"limit 0 on rows", std::nullopt, 0, 0, true},
      {"limit 0 below the smallest id", 1, 0, 0, false},
      {"cursor at the smallest id", 1, 10, 0, false},
      {"cursor without limit", 50, std::nullopt, 120, false},
      {"no limit", std::nullopt, std::nullopt, 120, false},
      {"last rows exactly", 11, 10, 10, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const PaginatedHistory page = manager().get_history_entries(c.cursor, c.limit);
    EXPECT_EQ(page.entries.size(), c.size);
    EXPECT_EQ(page.has_more, c.has_more);
  }
}

TEST_F(PagingTest, EmptyTableGivesAnEmptyPage) {
  const PaginatedHistory page = manager().get_history_entries(std::nullopt, 30);
  EXPECT_TRUE(page.entries.empty());
  EXPECT_FALSE(page.has_more);
  EXPECT_EQ(core::json::write(to_json(page)), R"({"entries":[],"has_more":false})");
}

}  // namespace
}  // namespace quorvel::managers::history::testing
