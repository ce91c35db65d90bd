// Concurrent writers and a process killed in the middle of its inserts.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "history_fixture.h"

extern char** environ;

namespace quorvel::managers::history::testing {
namespace {

class ConcurrencyTest : public HistoryFixture {};

TEST_F(ConcurrencyTest, FourThreadsOfInsertsAllLand) {
  manager();
  constexpr int kThreads = 4;
  constexpr int kInserts = 200;
  std::atomic<int> failures{0};
  std::vector<std::vector<std::int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kInserts; ++i) {
        try {
          ids[t].push_back(
              manager()
                  .insert_entry("", "thread " + std::to_string(t), false, std::nullopt, std::nullopt)
                  .id);
        } catch (const HistoryError&) {
          ++failures;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(row_count(), kThreads * kInserts);
  std::set<std::int64_t> unique;
  for (const auto& list : ids) unique.insert(list.begin(), list.end());
  EXPECT_EQ(unique.size(), static_cast<std::size_t>(kThreads * kInserts));
  EXPECT_EQ(update_payloads().size(), static_cast<std::size_t>(kThreads * kInserts));
}

// Starts the insert worker on the data folder; returns its pid and the read end of its stdout.
std::pair<pid_t, FILE*> start_worker(const std::filesystem::path& data_dir, int count) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return {-1, nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  std::string program = HISTORY_INSERT_WORKER;
  std::string folder = data_dir.string();
  std::string count_text = std::to_string(count);
  char* argv[] = {program.data(), folder.data(), count_text.data(), nullptr};
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_fds[1]);
  if (rc != 0) {
    close(pipe_fds[0]);
    return {-1, nullptr};
  }
  return {pid, fdopen(pipe_fds[0], "r")};
}

TEST_F(ConcurrencyTest, ProcessKilledDuringInsertsLeavesEveryCommittedEntry) {
  constexpr int kTotal = 1000;
  constexpr int kKillAfter = 300;
  auto [pid, out] = start_worker(data_dir(), kTotal);
  ASSERT_GT(pid, 0);
  ASSERT_NE(out, nullptr);

  std::vector<std::int64_t> committed;
  long long id = 0;
  while (committed.size() < static_cast<std::size_t>(kKillAfter) && std::fscanf(out, "%lld", &id) == 1) {
    committed.push_back(id);
  }
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  // Ids the worker printed before it died are committed too.
  while (std::fscanf(out, "%lld", &id) == 1) committed.push_back(id);
  std::fclose(out);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the worker finished before it was killed";
  ASSERT_GE(committed.size(), static_cast<std::size_t>(kKillAfter));
  ASSERT_LT(committed.size(), static_cast<std::size_t>(kTotal));

  ASSERT_NO_THROW(manager());
  Connection db = Connection::open(data_dir() / "history.db", std::chrono::milliseconds(5000));
  Statement check = db.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.text("integrity_check"), "ok");
  for (const std::int64_t committed_id : committed) {
    const std::optional<HistoryEntry> entry = manager().get_entry_by_id(committed_id);
    ASSERT_TRUE(entry.has_value()) << committed_id;
    EXPECT_EQ(entry->transcription_text, "entry " + std::to_string(committed_id - 1));
  }
  EXPECT_GE(row_count(), static_cast<std::int64_t>(committed.size()));
}

}  // namespace
}  // namespace quorvel::managers::history::testing
