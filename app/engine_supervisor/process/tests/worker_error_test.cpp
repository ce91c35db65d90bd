// Display texts of worker failures and exit statuses.

#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/runtime.h"
#include "engine_supervisor/process/worker_child.h"
#include "engine_supervisor/process/worker_error.h"

namespace quorvel::engine_supervisor {
namespace {

using namespace std::chrono_literals;

TEST(WorkerErrorTest, DisplayTexts) {
  const std::vector<std::pair<WorkerError, std::string>> cases = {
      {WorkerError::spawn("No such file or directory"),
       "failed to start transcription worker: No such file or directory"},
      {WorkerError::failed("model file not found: x"), "model file not found: x"},
      {WorkerError::crashed("signal: 11 (SIGSEGV): L"), "transcription worker crashed (signal: 11 (SIGSEGV): L)"},
      {WorkerError::timed_out(2500ms), "transcription worker did not respond within 2.5s"},
      {WorkerError::timed_out(60s), "transcription worker did not respond within 60s"},
      {WorkerError::timed_out(300ms), "transcription worker did not respond within 300ms"},
      {WorkerError::cancelled(), "cancelled"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

TEST(WorkerErrorTest, ExitStatusRenderings) {
  using K = ExitStatus::Kind;
  const std::vector<std::pair<ExitStatus, std::string>> cases = {
      {{K::Exited, 0}, "exit status: 0"},
      {{K::Exited, 3}, "exit status: 3"},
      {{K::Killed, 9}, "signal: 9 (SIGKILL)"},
      {{K::Dumped, 11}, "signal: 11 (SIGSEGV) (core dumped)"},
      {{K::Killed, 6}, "signal: 6 (SIGABRT)"},
  };
  for (const auto& [status, text] : cases) EXPECT_EQ(describe_exit(status), text);
}

}  // namespace
}  // namespace quorvel::engine_supervisor
