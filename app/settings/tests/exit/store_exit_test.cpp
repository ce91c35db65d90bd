// A process that ends with unwritten store changes: they are written on the way out, a write
// that fails there is logged, and neither hangs nor crashes the exit.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/json_value.h"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// Far beyond any exit under a loaded machine; reached only by a hang.
constexpr int kExitBoundMs = 120'000;

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProbeRun {
  bool exited = false;
  int status = 0;
  std::string stderr_text;
};

// Runs the probe on `store_file` and waits for its end, at most kExitBoundMs.
ProbeRun run_probe(const fs::path& store_file, const char* mode, const fs::path& stderr_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string program = SETTINGS_STORE_EXIT_PROBE;
  std::string store_arg = store_file.string();
  std::string mode_arg = mode;
  char* argv[] = {program.data(), store_arg.data(), mode_arg.data(), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  EXPECT_EQ(rc, 0) << "cannot start " << program;
  ProbeRun run;
  if (rc != 0) return run;

  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  EXPECT_GE(pidfd, 0);
  pollfd ready{.fd = pidfd, .events = POLLIN, .revents = 0};
  run.exited = pidfd >= 0 && ::poll(&ready, 1, kExitBoundMs) == 1;
  if (!run.exited) ::kill(pid, SIGKILL);
  ::waitpid(pid, &run.status, 0);
  if (pidfd >= 0) ::close(pidfd);
  run.stderr_text = read_text(stderr_file);
  return run;
}

struct ExitCase {
  const char* name;
  const char* mode;
  bool change_written;
  bool write_error_logged;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.name; }

class StoreExitTest : public ::testing::TestWithParam<ExitCase> {
 protected:
  void SetUp() override {
    static std::atomic<int> counter = 0;
    root_ = fs::temp_directory_path() /
            ("quorvel-settings-exit-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    fs::remove_all(root_);
    fs::create_directories(root_ / "data");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  fs::path root_;
};

TEST_P(StoreExitTest, EndsPromptlyAndWritesPendingChanges) {
  const ExitCase& c = GetParam();
  const fs::path store_file = root_ / "data" / "settings_store.json";

  const ProbeRun run = run_probe(store_file, c.mode, root_ / "stderr.txt");

  ASSERT_TRUE(run.exited) << "the process did not end; log:\n" << run.stderr_text;
  ASSERT_TRUE(WIFEXITED(run.status)) << "ended by signal " << WTERMSIG(run.status) << "; log:\n" << run.stderr_text;
  EXPECT_EQ(WEXITSTATUS(run.status), 0) << run.stderr_text;
  EXPECT_EQ(run.stderr_text.find("Failed to write store file") != std::string::npos, c.write_error_logged)
      << run.stderr_text;
  if (c.change_written) {
    ASSERT_TRUE(fs::exists(store_file));
    const auto stored = quorvel::core::json::parse(read_text(store_file));
    EXPECT_EQ(stored.to_json(), (quorvel::core::json::Json{{"settings", {{"debug_mode", true}}}}));
  } else {
    EXPECT_FALSE(fs::is_directory(root_ / "data"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StoreExitTest,
                         ::testing::Values(ExitCase{"FolderKept", "keep", true, false},
                                           ExitCase{"FolderReplacedByFile", "blocked", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
