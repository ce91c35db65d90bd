#include "shell/external_triggers.h"

#include <signal.h>

#include "shell/cli.h"

namespace quorvel::shell {

std::optional<ToggleRequest> toggle_for_signal(int signal) {
  if (signal == SIGUSR1) return ToggleRequest{"transcribe_with_post_process", "SIGUSR1"};
  if (signal == SIGUSR2) return ToggleRequest{"transcribe", "SIGUSR2"};
  return std::nullopt;
}

SecondLaunchAction second_launch_action(std::span<const std::string> arguments) {
  if (arguments.empty()) return SecondLaunchAction::ShowMainWindow;
  auto parsed = parse_command_line(arguments);
  const auto* args = std::get_if<CliArgs>(&parsed);
  if (!args) return SecondLaunchAction::ShowMainWindow;
  if (args->toggle_transcription) return SecondLaunchAction::ToggleTranscription;
  if (args->toggle_post_process) return SecondLaunchAction::TogglePostProcess;
  if (args->cancel) return SecondLaunchAction::Cancel;
  return SecondLaunchAction::ShowMainWindow;
}

std::optional<ToggleRequest> toggle_for_second_launch(SecondLaunchAction action) {
  switch (action) {
    case SecondLaunchAction::ToggleTranscription:
      return ToggleRequest{"transcribe", "CLI"};
    case SecondLaunchAction::TogglePostProcess:
      return ToggleRequest{"transcribe_with_post_process", "CLI"};
    default:
      return std::nullopt;
  }
}

}  // namespace quorvel::shell
