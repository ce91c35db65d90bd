#include "shell/self_exec.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/tests/run_process.h"
#include "support/temp_folder.h"

namespace quorvel::shell {
namespace {

namespace fs = std::filesystem;

struct ProbeRun {
  std::string pid;
  std::string instance;
  std::string descriptor;
  std::string program;
  std::vector<std::string> arguments;
};

std::vector<ProbeRun> runs_in(const fs::path& record) {
  std::vector<ProbeRun> runs;
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    ProbeRun run;
    std::getline(fields, run.pid, ' ');
    std::getline(fields, run.instance, ' ');
    std::getline(fields, run.descriptor, ' ');
    std::getline(fields, run.program, '\t');
    std::string rest;
    std::getline(fields, rest);
    for (std::size_t start = 0;;) {
      const std::size_t tab = rest.find('\t', start);
      run.arguments.push_back(rest.substr(start, tab - start));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    runs.push_back(run);
  }
  return runs;
}

TEST(SelfExec, TheProgramRunsAgainWithItsArgumentsFindsTheSocketFreeAndKeepsNoDescriptors) {
  test_support::TempFolder folder;
  const fs::path record = folder.path() / "runs";
  const fs::path socket = folder.path() / "instance";
  const std::vector<std::string> arguments{QUORVEL_RESTART_PROBE, record.string(), socket.string(),
                                           "--start-hidden", "two words", ""};
  const ProcessResult result = run_process(QUORVEL_RESTART_PROBE, arguments, {});
  ASSERT_EQ(result.status, 0) << result.err;

  const std::vector<ProbeRun> runs = runs_in(record);
  ASSERT_EQ(runs.size(), 2u) << result.err;
  EXPECT_EQ(runs[0].instance, "primary");
  EXPECT_EQ(runs[1].instance, "primary") << "the new run handed itself over to the old one";
  EXPECT_EQ(runs[0].arguments, arguments);
  EXPECT_EQ(runs[1].arguments, arguments);
  EXPECT_EQ(runs[1].pid, runs[0].pid) << "not run in place of the old process";
  EXPECT_EQ(runs[1].descriptor, "fd-closed");
  EXPECT_FALSE(fs::exists(socket)) << "the socket outlived the last run";
}

TEST(SelfExec, AProgramFileReplacedWhileRunningRunsAgainAsTheNewFile) {
  test_support::TempFolder folder;
  const fs::path program = folder.path() / "program";
  const fs::path replacement = folder.path() / "program.next";
  fs::copy_file(QUORVEL_RESTART_PROBE, program);
  fs::copy_file(QUORVEL_RESTART_PROBE, replacement);
  const fs::path record = folder.path() / "runs";
  const std::vector<std::string> arguments{program.string(), record.string(), (folder.path() / "instance").string()};
  const ProcessResult result =
      run_process(program.string(), arguments, {{"QUORVEL_PROBE_REPLACEMENT", replacement.string()}});
  ASSERT_EQ(result.status, 0) << result.err;

  const std::vector<ProbeRun> runs = runs_in(record);
  ASSERT_EQ(runs.size(), 2u) << result.err;
  EXPECT_EQ(runs[0].program, "live");
  EXPECT_EQ(runs[1].program, "live") << "the restart ran the replaced program again";
  EXPECT_EQ(runs[1].pid, runs[0].pid);
  EXPECT_FALSE(fs::exists(replacement));
}

}  // namespace
}  // namespace quorvel::shell
