// A thread or exit handler that logs while the process ends must not touch a destroyed registry.

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include <gtest/gtest.h>

TEST(LogAtExit, AnExitHandlerThatRunsAfterStaticDestructionStillLogs) {
  FILE* pipe = ::popen(LOG_EXIT_PROBE " 2>&1", "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  std::array<char, 4096> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe)) output += chunk.data();
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status)) << output;
  EXPECT_EQ(WEXITSTATUS(status), 0) << output;
  EXPECT_NE(output.find("logged in main"), std::string::npos) << output;
  EXPECT_NE(output.find("logged while exiting"), std::string::npos) << output;
}
