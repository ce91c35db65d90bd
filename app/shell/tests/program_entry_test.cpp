#include "shell/program_entry.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "shell/engine_worker_role.h"

namespace quorvel::shell {
namespace {

struct RecordedRoles {
  int worker_calls = 0;
  std::optional<CliArgs> desktop_args;

  ProcessRoles roles() {
    return {[this] {
              ++worker_calls;
              return 7;
            },
            [this](const CliArgs& args) {
              desktop_args = args;
              return 9;
            }};
  }
};

TEST(ProgramEntryTest, TheWorkerRoleReturnsTheWorkersOwnStatus) {
  RecordedRoles recorded;
  const std::vector<std::string> arguments{"quorvel", "--transcribe-worker", "junk", "--cpu-only"};
  EXPECT_EQ(run_program(arguments, recorded.roles()), 7);
  EXPECT_EQ(recorded.worker_calls, 1);
  EXPECT_FALSE(recorded.desktop_args);
  EXPECT_TRUE(worker_wants_cpu_only(arguments));
}

TEST(ProgramEntryTest, OnlyTheExactFirstArgumentChoosesTheWorker) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"quorvel", "--transcribe-worker=1"},
        {"quorvel", "--Transcribe-worker"},
        {"quorvel", "--transcribe-work"},
        {"quorvel", "--transcribe-worker\xff"},
        {"quorvel", "--json", "--transcribe-worker"}}) {
    RecordedRoles recorded;
    EXPECT_EQ(run_program(arguments, recorded.roles()), 2) << arguments[1];
    EXPECT_EQ(recorded.worker_calls, 0);
    EXPECT_FALSE(recorded.desktop_args);
  }
  EXPECT_FALSE(
      worker_wants_cpu_only(std::vector<std::string>{"quorvel", "--transcribe-worker", "--cpu-only=1"}));
}

TEST(ProgramEntryTest, OtherCommandLinesReachTheDesktopRoleParsed) {
  RecordedRoles recorded;
  EXPECT_EQ(run_program(std::vector<std::string>{"quorvel", "--json", "--repeat", "+3"}, recorded.roles()),
            9);
  ASSERT_TRUE(recorded.desktop_args);
  EXPECT_TRUE(recorded.desktop_args->json);
  EXPECT_EQ(recorded.desktop_args->repeat, 3u);

  RecordedRoles bare;
  EXPECT_EQ(run_program(std::vector<std::string>{"quorvel"}, bare.roles()), 9);
  EXPECT_EQ(bare.desktop_args, CliArgs{});
}

TEST(ProgramEntryTest, HelpEndsTheRunWithZeroWithoutTheDesktopRole) {
  RecordedRoles recorded;
  testing::internal::CaptureStdout();
  EXPECT_EQ(run_program(std::vector<std::string>{"quorvel", "-h"}, recorded.roles()), 0);
  EXPECT_TRUE(testing::internal::GetCapturedStdout().starts_with("Quorvel - voice input for AI prompts\n"));
  EXPECT_FALSE(recorded.desktop_args);
}

}  // namespace
}  // namespace quorvel::shell
