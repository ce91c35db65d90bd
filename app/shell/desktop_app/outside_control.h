#pragma once

// The running application driven from outside: SIGUSR1 and SIGUSR2, and a second launch of the
// program. Toggles reach the transcription coordinator as one-shot toggle presses; a second
// launch may also cancel the current operation or bring the application back to the screen.

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_handle.h"
#include "signals/user_signal_listener.h"

namespace quorvel::shell::desktop_app {

// Sends a pressed toggle of `binding` (no hold threshold, the repeat filter skipped) to the
// registered coordinator; without one, warns "TranscriptionCoordinator not initialized" and drops it.
void send_toggle_input(const core::AppHandle& app, std::string_view binding, std::string_view source);

// `arguments` is the second launch's whole command line, program path first. Main thread.
void handle_second_instance(const core::AppHandle& app, std::span<const std::string> arguments);

// Installs the SIGUSR1 and SIGUSR2 handlers and starts their listener thread; the reason when
// that fails.
std::variant<std::unique_ptr<signals::UserSignalListener>, std::string> start_signal_listener(
    const core::AppHandle& app);

}  // namespace quorvel::shell::desktop_app
