#pragma once

// What a signal or a second launch asks of the running application.

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvel::shell {

// A dictation toggle: the binding it toggles and where it came from ("SIGUSR1", "SIGUSR2", "CLI").
struct ToggleRequest {
  std::string binding;
  std::string source;
  bool operator==(const ToggleRequest&) const = default;
};

// SIGUSR1 toggles dictation with post-processing, SIGUSR2 plain dictation; none for others.
std::optional<ToggleRequest> toggle_for_signal(int signal);

enum class SecondLaunchAction { ToggleTranscription, TogglePostProcess, Cancel, ShowMainWindow };

// Exactly one action per launch, by priority: toggle transcription, toggle post-processing,
// cancel; anything else (no option, other options, a line the parser refuses) shows the main
// window. `arguments` starts with the program path.
SecondLaunchAction second_launch_action(std::span<const std::string> arguments);

// The toggle a second-launch action sends, none for cancel and show.
std::optional<ToggleRequest> toggle_for_second_launch(SecondLaunchAction action);

}  // namespace quorvel::shell
