#include "shell/external_triggers.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <vector>

namespace quorvel::shell {
namespace {

TEST(ExternalTriggers, SignalsToggleTheirBindings) {
  EXPECT_EQ(toggle_for_signal(SIGUSR1), (ToggleRequest{"transcribe_with_post_process", "SIGUSR1"}));
  EXPECT_EQ(toggle_for_signal(SIGUSR2), (ToggleRequest{"transcribe", "SIGUSR2"}));
  EXPECT_EQ(toggle_for_signal(SIGHUP), std::nullopt);
}

TEST(ExternalTriggers, ASecondLaunchTakesOneActionByPriority) {
  using A = SecondLaunchAction;
  const std::pair<std::vector<std::string>, A> cases[] = {
      {{"quorvel", "--toggle-transcription"}, A::ToggleTranscription},
      {{"quorvel", "--cancel", "--toggle-transcription"}, A::ToggleTranscription},
      {{"quorvel", "--toggle-post-process", "--toggle-transcription"}, A::ToggleTranscription},
      {{"quorvel", "--cancel", "--toggle-post-process"}, A::TogglePostProcess},
      {{"quorvel", "--cancel"}, A::Cancel},
      {{"quorvel", "--debug", "--cancel"}, A::Cancel},
      {{"quorvel"}, A::ShowMainWindow},
      {{"quorvel", "--start-hidden"}, A::ShowMainWindow},
      {{}, A::ShowMainWindow},
      {{"quorvel", "--Toggle-Transcription"}, A::ShowMainWindow},
  };
  for (const auto& [arguments, action] : cases) {
    std::string line;
    for (const auto& a : arguments) line += a + " ";
    EXPECT_EQ(second_launch_action(arguments), action) << line;
  }
  EXPECT_EQ(toggle_for_second_launch(A::ToggleTranscription), (ToggleRequest{"transcribe", "CLI"}));
  EXPECT_EQ(toggle_for_second_launch(A::TogglePostProcess), (ToggleRequest{"transcribe_with_post_process", "CLI"}));
  EXPECT_EQ(toggle_for_second_launch(A::Cancel), std::nullopt);
  EXPECT_EQ(toggle_for_second_launch(A::ShowMainWindow), std::nullopt);
}

}  // namespace
}  // namespace quorvel::shell
